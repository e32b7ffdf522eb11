// A QIR1300 program that only starts: the host checks what the system unit
// did on the way to main.
int main(void) {
    for (;;) {}
}
