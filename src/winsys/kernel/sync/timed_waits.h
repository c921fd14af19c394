// The ends of the timed waits under way, which tests that move the virtual
// clock look at (winsys::testing::AwaitTimedWaitUntil).
#pragma once

#include "winsys/base.h"

namespace winsys {

// Marks a timed wait ending at tick `deadline` for its lifetime. Made and
// destroyed under the dispatcher lock; a deadline of ULLONG_MAX (no
// time-out) is not marked.
class TimedWaitMark {
public:
    explicit TimedWaitMark(ULONGLONG deadline);
    ~TimedWaitMark();
    TimedWaitMark(const TimedWaitMark&) = delete;
    TimedWaitMark& operator=(const TimedWaitMark&) = delete;

private:
    ULONGLONG deadline_;
};

}  // namespace winsys
