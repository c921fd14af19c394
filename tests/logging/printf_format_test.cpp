// The quick printf formatter against the C library: every format it takes
// must come out byte for byte as vsnprintf writes it, and every format it
// leaves must be refused.
#include "printf_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace {

struct Result {
    bool handled;
    std::string text;
};

Result Quick(std::size_t capacity, const char* format, ...) {
    std::string buffer(capacity, '\x7f');
    va_list args;
    va_start(args, format);
    bool handled = false;
    std::size_t n = Logging::FormatPrintf(buffer.data(), capacity, format, args, &handled);
    va_end(args);
    if (handled) {
        EXPECT_EQ(buffer[n], '\0') << format;
        EXPECT_LT(n, capacity) << format;
    }
    return {handled, handled ? buffer.substr(0, n) : std::string()};
}

std::string Reference(std::size_t capacity, const char* format, ...) {
    std::string buffer(capacity, '\0');
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), capacity, format, args);
    va_end(args);
    return buffer.c_str();
}

#define EXPECT_SAME(format, ...)                                          \
    do {                                                                  \
        Result r = Quick(256, format, __VA_ARGS__);                       \
        EXPECT_TRUE(r.handled) << format;                                 \
        EXPECT_EQ(r.text, Reference(256, format, __VA_ARGS__)) << format; \
    } while (0)

TEST(PrintfFormat, IntegersMatchTheCLibrary) {
    EXPECT_SAME("bench record %d: %s", 42, "the quick brown fox");
    EXPECT_SAME("%d %i %u", -7, 0, 4000000000u);
    // Bare conversions take a shorter road: every digit count and both ends.
    EXPECT_SAME("%d|%d|%d|%d|%d|%i|%i", 0, 9, 10, 99, 100, 12345678, 123456789);
    EXPECT_SAME("%d|%d|%d|%i", INT_MIN, INT_MAX, -1, -100);
    EXPECT_SAME("[%5d][%-5d][%05d][%+d][% d][%+05d]", 42, 42, -42, 42, 42, -42);
    EXPECT_SAME("[%.3d][%.0d][%5.0d][%-8.3d][%08.3d]", 7, 0, 0, -7, 7);
    EXPECT_SAME("[%x][%X][%#x][%#X][%#o][%o][%#.0o][%#08x]", 255u, 255u, 255u, 0u, 8u, 0u, 0u,
                255u);
    EXPECT_SAME("[%hhd][%hhu][%hd][%hu]", 300, 300, 70000, 70000);
    EXPECT_SAME("[%ld][%lu][%lld][%llx]", -1L, ~0UL, static_cast<long long>(INT64_MIN), ~0ULL);
    EXPECT_SAME("[%zu][%zd][%jd][%td]", static_cast<std::size_t>(12345),
                static_cast<std::ptrdiff_t>(-5), static_cast<std::intmax_t>(INT64_MAX),
                static_cast<std::ptrdiff_t>(-99));
    EXPECT_SAME("[%*d][%-*d][%*d][%.*d]", 6, 1, 6, 2, -6, 3, 4, 5);
}

TEST(PrintfFormat, TextAndCharactersMatchTheCLibrary) {
    EXPECT_SAME("[%s][%10s][%-10s][%.3s][%10.2s][%.0s]", "abc", "abc", "abc", "abcdef", "abc", "x");
    EXPECT_SAME("[%c][%3c][%-3c]", 'a', 'b', 'c');
    EXPECT_SAME("100%% done%s", "");
    // Flags that do not apply are ignored as the C library ignores them.
    EXPECT_SAME("[%05s][%05c][%-05d][%#5x][%#.3x][%+u][% x]", "ab", 'c', 3, 0u, 1u, 5u, 6u);
    EXPECT_SAME("%s", "plain text without conversions");
}

TEST(PrintfFormat, LeavesWhatItDoesNotKnowToTheCLibrary) {
    EXPECT_FALSE(Quick(64, "%f", 1.5).handled);
    EXPECT_FALSE(Quick(64, "%g", 1.5).handled);
    EXPECT_FALSE(Quick(64, "%p", nullptr).handled);
    EXPECT_FALSE(Quick(64, "%ls", L"wide").handled);
    EXPECT_FALSE(Quick(64, "%s", static_cast<const char*>(nullptr)).handled);
    EXPECT_FALSE(Quick(64, "%1$d", 1).handled);
    EXPECT_FALSE(Quick(64, "ends with %").handled);
    EXPECT_FALSE(Quick(64, "%Lf", 1.0L).handled);
}

TEST(PrintfFormat, TruncatesAtTheCapacityAsTheCLibraryDoes) {
    for (std::size_t capacity : {1u, 2u, 5u, 9u, 10u, 11u}) {
        Result r = Quick(capacity, "%s=%05d!", "key", 42);
        ASSERT_TRUE(r.handled);
        EXPECT_EQ(r.text, Reference(capacity, "%s=%05d!", "key", 42)) << capacity;
    }
}

// Random integer conversions with random flags, widths and precisions.
TEST(PrintfFormat, RandomIntegerFormatsMatchTheCLibrary) {
    std::mt19937_64 random(20261226);
    const char* conversions = "diuxXo";
    const char* flagSet = "-+ #0";
    for (int round = 0; round < 5000; ++round) {
        std::string format = "<%";
        for (int i = 0; i < 3; ++i)
            if (random() % 3 == 0) format += flagSet[random() % 5];
        if (random() % 2) format += std::to_string(random() % 25);
        if (random() % 2) format += "." + std::to_string(random() % 25);
        int length = static_cast<int>(random() % 4);
        format += length == 1 ? "l" : length == 2 ? "ll" : length == 3 ? "h" : "";
        format += conversions[random() % 6];
        format += ">";
        std::uint64_t bits = random();
        int shift = static_cast<int>(random() % 64);
        std::uint64_t value = bits >> shift;
        if (random() % 8 == 0) value = 0;
        std::string expected;
        Result r;
        if (length == 1 || length == 2) {
            auto v = static_cast<long long>(value) * (random() % 2 ? -1 : 1);
            r = Quick(256, format.c_str(), v);
            expected = Reference(256, format.c_str(), v);
        } else {
            auto v = static_cast<int>(value) * (random() % 2 ? -1 : 1);
            r = Quick(256, format.c_str(), v);
            expected = Reference(256, format.c_str(), v);
        }
        ASSERT_TRUE(r.handled) << format;
        ASSERT_EQ(r.text, expected) << format;
    }
}

}  // namespace
