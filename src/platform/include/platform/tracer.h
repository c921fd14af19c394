// The installer's tracing interface: a library reports progress texts to
// the installer's log through it (the application supplies the
// implementation).
#pragma once

#include <string>

namespace InstSupp {

class TracerBase {
public:
    virtual ~TracerBase() = default;
    virtual void Trace(const std::u16string& text) = 0;
};

}  // namespace InstSupp
