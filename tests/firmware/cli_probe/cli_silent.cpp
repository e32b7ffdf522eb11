// Starts and idles without ever setting up the console.
extern "C" int main() {
    for (;;) {}
}
