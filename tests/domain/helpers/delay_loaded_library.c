/* The shared object that the DLL storage tests serve as a delay-loaded DLL. */
int DelayLoadedValue(void) {
    return 42;
}
