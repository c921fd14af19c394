// The receiver of trace texts that libraries report progress through. The
// core library owns this interface; it lives here until the core library
// declares it.
#pragma once

#include <string>

namespace InstSupp {

class TracerBase {
public:
    TracerBase() = default;
    TracerBase(const TracerBase&) = delete;
    TracerBase& operator=(const TracerBase&) = delete;
    virtual ~TracerBase() = default;
    virtual void Trace(const std::u16string& text) = 0;
};

}  // namespace InstSupp
