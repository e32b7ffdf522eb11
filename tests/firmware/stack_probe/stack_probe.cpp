// stack_probe: main idles; the host calls the functions of stack_probe_calls.S.
int main(void) {
    for (;;) {}
}
