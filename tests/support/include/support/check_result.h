// Checks for test helpers that return ::testing::AssertionResult. A failed
// check returns a failure naming the check, its place and any text streamed
// after it; the caller asserts the helper's result, so the test stops at the
// first failed check as it would on an ASSERT_ in the test body.
#pragma once

#include <gtest/gtest.h>

#include <functional>

namespace check_result {

template <class A, class B, class Op>
::testing::AssertionResult Compare(const char* a, const char* b, const char* op, const A& va,
                                   const B& vb, Op holds) {
    if (holds(va, vb)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << a << " " << op << " " << b << " fails: " << ::testing::PrintToString(va) << " vs "
           << ::testing::PrintToString(vb) << ".";
}

inline ::testing::AssertionResult Holds(const char* text, bool value, bool want) {
    if (value == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text << " is " << (value ? "true" : "false") << ".";
}

}  // namespace check_result

#define CHECK_RESULT_(result)                                                   \
    switch (0)                                                                  \
    case 0:                                                                     \
    default:                                                                    \
        if (::testing::AssertionResult check_result_ = (result); check_result_) \
            ;                                                                   \
        else                                                                    \
            return check_result_ << " (" << __FILE__ << ":" << __LINE__ << ") "

#define CHECK_TRUE(condition) \
    CHECK_RESULT_(::check_result::Holds(#condition, static_cast<bool>(condition), true))
#define CHECK_FALSE(condition) \
    CHECK_RESULT_(::check_result::Holds(#condition, static_cast<bool>(condition), false))
#define CHECK_OP_(a, b, op, holds) \
    CHECK_RESULT_(::check_result::Compare(#a, #b, #op, (a), (b), holds{}))
#define CHECK_EQ(a, b) CHECK_OP_(a, b, ==, std::equal_to<>)
#define CHECK_NE(a, b) CHECK_OP_(a, b, !=, std::not_equal_to<>)
#define CHECK_LT(a, b) CHECK_OP_(a, b, <, std::less<>)
#define CHECK_LE(a, b) CHECK_OP_(a, b, <=, std::less_equal<>)
#define CHECK_GT(a, b) CHECK_OP_(a, b, >, std::greater<>)
#define CHECK_GE(a, b) CHECK_OP_(a, b, >=, std::greater_equal<>)
// A call of another such helper.
#define CHECK_OK(result) CHECK_RESULT_(result)
