// Known paths: main runs each once, then waits in probe_done.
extern "C" {
int probe_never_called(int x);
int probe_square(int x);
int probe_sum_squares(int n);
int probe_classify(int x);
void probe_done(void);
int main(void);
volatile int probe_sink;
}

int probe_never_called(int x) {
    return x * 3;
}

int probe_square(int x) {
    return x * x;
}

int probe_sum_squares(int n) {
    int sum = 0;
    for (int i = 1; i <= n; i++) {
        sum += probe_square(i);
    }
    return sum;
}

// Only ever called with small values.
int probe_classify(int x) {
    if (x > 100) {
        return 2;
    }
    return 1;
}

void probe_done(void) {
    for (;;) {
    }
}

int main(void) {
    probe_sink = probe_sum_squares(3);
    probe_sink = probe_classify(probe_sink);
    probe_sink = probe_sink > 0 ? probe_square(4) : probe_never_called(5);
    probe_done();
    return 0;
}
