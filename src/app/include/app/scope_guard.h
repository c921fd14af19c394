// Small helpers that the application and its user interface share: a
// scope guard that runs a clean-up call when its last owner lets it go,
// and texts of numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace TolvInstaller {

class ScopeGuard {
public:
    ScopeGuard() = default;
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    virtual ~ScopeGuard() = default;
};

// Runs the call once, in its destructor.
template <class F>
class ScopeGuardImpl : public ScopeGuard {
public:
    explicit ScopeGuardImpl(F call) : call_(std::move(call)) {}
    ~ScopeGuardImpl() override { call_(); }

private:
    F call_;
};

// The call runs when the last shared owner releases the guard. When the
// shared owner cannot be made, the guard is deleted (its call runs) and
// the error passes on.
template <class F>
std::shared_ptr<ScopeGuard> MakeScopeGuard(F call) {
    return std::shared_ptr<ScopeGuard>(new ScopeGuardImpl<F>(std::move(call)));
}

// The call with a bound value: F(value).
template <class F, class V>
std::shared_ptr<ScopeGuard> MakeScopeGuard(F call, V value) {
    return MakeScopeGuard([call, value] { call(value); });
}

// The pattern with "{0}" replaced by the decimal text of n.
std::u16string FormatWithInt(const std::u16string& pattern, std::int32_t n);
std::u16string FormatWithUnsigned(const std::u16string& pattern, std::uint32_t n);
// The narrow decimal text of n.
std::string IntToString(std::int32_t n);

}  // namespace TolvInstaller
