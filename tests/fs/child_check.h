// Checks for the body of a death test, which runs in a child process where
// a gtest assertion does not reach the parent: a failed check writes the
// condition and its line to stderr, which the parent shows with the child's
// unexpected exit code, so the failure names the check that failed.
#pragma once

#include <cstdio>

// Reports the failed check on stderr.
inline void ReportChildCheck(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: check failed in the child: %s\n", file, line, condition);
    std::fflush(stderr);
}

// In a body returning the child's exit code: a failed check ends it with 1.
#define CHILD_ASSERT(condition)                               \
    do {                                                      \
        if (!(condition)) {                                   \
            ReportChildCheck(__FILE__, __LINE__, #condition); \
            return 1;                                         \
        }                                                     \
    } while (0)

// A failed check is counted in `failures` and the body goes on.
#define CHILD_EXPECT(failures, condition)                     \
    do {                                                      \
        if (!(condition)) {                                   \
            ReportChildCheck(__FILE__, __LINE__, #condition); \
            ++(failures);                                     \
        }                                                     \
    } while (0)
