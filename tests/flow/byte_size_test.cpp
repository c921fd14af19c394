#include "flow/byte_size.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "core/text.h"
#include "winsys/testing.h"

namespace {

TEST(FormatByteSize, TruncatesToTwoDecimals) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1077, "1.05 KB"},
        {1048575, "1023.99 KB"},
        {1048576, "1 MB"},
        {5LL << 30, "5 GB"},
        {1LL << 40, "1 TB"},
        {-1100, "-1.07 KB"},
        {-1023, "-1023 bytes"},
        {INT64_MAX, "8388607.99 TB"},
        {INT64_MIN, "-8388608 TB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Core::ConvertToUtf8(TolvInstaller::FormatByteSize(c.bytes)), c.text) << c.bytes;
}

// The separator is the user's, from the machine; the C runtime's own
// number formatting is left as it was.
TEST(FormatByteSize, UsesTheUsersSeparatorWithoutTouchingTheCLocale) {
    winsys::testing::LoadProfile("locale:\n  user_locale: 0x0407\n");
    EXPECT_EQ(Core::ConvertToUtf8(TolvInstaller::FormatByteSize(1536)), "1,5 KB");
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    EXPECT_STREQ(buffer, "1.5");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    winsys::testing::LoadProfile("");
    EXPECT_EQ(Core::ConvertToUtf8(TolvInstaller::FormatByteSize(1536)), "1.5 KB");
}

}  // namespace
