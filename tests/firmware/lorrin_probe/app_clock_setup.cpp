// An application's own clock set-up: it keeps the dividers the device
// starts with and only brings SystemCoreClock in line with them.
#include "system_QIR1100.h"

void SystemCoreClockSetup(void) { SystemCoreClockUpdate(); }
