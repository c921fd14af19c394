#include "app/scope_guard.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

int g_calls = 0;
void Count() {
    ++g_calls;
}
void Add(int n) {
    g_calls += n;
}

TEST(ScopeGuard, RunsOnceWhenTheLastOwnerLetsGo) {
    g_calls = 0;
    auto first = TolvInstaller::MakeScopeGuard(&Count);
    auto second = first;
    first.reset();
    EXPECT_EQ(g_calls, 0);
    second.reset();
    EXPECT_EQ(g_calls, 1);

    { auto bound = TolvInstaller::MakeScopeGuard(&Add, 41); }
    EXPECT_EQ(g_calls, 42);
}

TEST(NumberTexts, IntoThePatternAndAlone) {
    EXPECT_EQ(TolvInstaller::FormatWithInt(u"[{0}]", -5), u"[-5]");
    EXPECT_EQ(TolvInstaller::FormatWithUnsigned(u"{0} bytes", 4294967295u), u"4294967295 bytes");
    EXPECT_EQ(TolvInstaller::IntToString(INT_MIN), "-2147483648");
}

}  // namespace
