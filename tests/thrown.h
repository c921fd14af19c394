// The Common::Error a call throws, for tests that check one.
#pragma once

#include <gtest/gtest.h>

#include "core/error.h"

namespace wi_test {

// The error `f` throws; a test failure and an empty error when it throws
// none.
template <typename F>
Common::Error Thrown(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return Common::Error();
}

}  // namespace wi_test
