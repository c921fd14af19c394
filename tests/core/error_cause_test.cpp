// Chaining of error causes: a head record shared with another holder is
// copied before its cause changes, so the other holder keeps its chain.
#include <gtest/gtest.h>

#include "core/error.h"

WI_SOURCE_FILE("tests/core/error_cause_test");

namespace {

Common::Error Make(std::uint32_t code) {
    return Common::Error::ErrorWithTextFromLocation(WI_LOCATION_AT("Make", __LINE__), code, u"x");
}

TEST(ErrorCause, AddCauseAndGetCause) {
    // An empty error becomes the cause itself.
    Common::Error empty;
    ASSERT_TRUE(empty.AddCause(Make(2)));
    EXPECT_EQ(empty.GetCode(), 2u);
    EXPECT_FALSE(empty.GetCause());

    // A head of its own: the old cause is replaced in place.
    Common::Error alone = Make(1);
    alone.AddCause(Make(2));
    alone.AddCause(Make(3));
    EXPECT_EQ(alone.GetCause().GetCode(), 3u);
    EXPECT_FALSE(alone.GetCause().GetCause());

    // A shared head: the other holder keeps its chain.
    Common::Error shared = Make(1);
    shared.AddCause(Make(2));
    const Common::Error other = shared;
    ASSERT_TRUE(shared.AddCause(Make(3)));
    EXPECT_EQ(shared.GetCode(), 1u);
    EXPECT_EQ(shared.GetCause().GetCode(), 3u);
    EXPECT_EQ(other.GetCause().GetCode(), 2u);
    EXPECT_NE(shared.Head(), other.Head());

    EXPECT_FALSE(Common::Error().GetCause());
}

}  // namespace
