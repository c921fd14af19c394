// The leak checker's suppressions of every program and test program of the
// AddressSanitizer tree. The checker asks the program itself for them, so
// they live beside main: a definition in one of the shared libraries would
// come after the sanitizer's own empty one.
//
// Fontconfig, below pango, keeps its configuration and font caches for the
// process's life, partly made on pango's own threads, and keeps a pattern's
// members as offsets from the pattern, which the checker cannot follow:
// what it holds looks lost.
//
// Included by the two mains (entry.cpp, testmain.cpp) only: one definition
// per program.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define WINSYS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINSYS_LEAK_CHECK 1
#endif
#endif

#if WINSYS_LEAK_CHECK
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
