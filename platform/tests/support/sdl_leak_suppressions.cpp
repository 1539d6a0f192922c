// SDL's desktop integration keeps a D-Bus connection whose buffers libdbus never frees; the leak
// checker of sanitizer builds is told to ignore them in tests that start SDL.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
