// The Common::Error a call throws, for tests that check one.
#pragma once

#include "core/error.h"

namespace wi_test {

// The error `f` throws, or an empty error when it returns. A test that
// expects a failure compares the code (or the text) with the one it
// expects, which an empty error never has.
template <typename F>
Common::Error Thrown(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

}  // namespace wi_test
