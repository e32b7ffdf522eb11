#include "VELK.h"
#include "shell.h"

// Brings every driver up and starts the shell; from then on all work
// happens in the system tick exception. A failed start leaves the board
// silent: no tick, no banner.
int main(void) {
    const VELK_STATUS_t status = VELK_Init();
    if (status != VELK_STATUS_FAILURE) {
        shell_init();
    }
    for (;;) {}
}
