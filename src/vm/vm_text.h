// Checks of the text and numbers that callers put into vim25 requests of
// the virtual-machine layer, and the owned storage of the values a request
// points to.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/vim25_types.h"

namespace NimbrelRaw::VmDetail {

// The text unchanged when it is valid UTF-8 that an XML document can carry
// (no NUL and no control character but tab, line feed and carriage
// return); otherwise throws 0x00530091 "Invalid argument '{0}' for '{1}'."
// naming the field and the operation.
const std::string& CheckedText(const std::string& text, const char* field, const char* operation);
// The UTF-8 form of a caller's wide text, with the same checks.
std::string CheckedText(const std::u16string& text, const char* field, const char* operation);
// The 32-bit value, or the same error when it does not fit.
std::int32_t CheckedInt(std::int64_t value, const char* field, const char* operation);

// Values a request points to, owned by the object that keeps them; their
// addresses stay fixed while it lives.
class OwnedValues {
public:
    std::string* Text(std::string value) { return &texts_.emplace_back(std::move(value)); }
    int* Int(int value) { return &ints_.emplace_back(value); }
    bool* Bool(bool value) { return &bools_.emplace_back(value); }
    LONG64* Long(LONG64 value) { return &longs_.emplace_back(value); }
    template <class T>
    T* Object() {
        auto object = std::make_unique<T>();
        T* raw = object.get();
        objects_.push_back(std::move(object));
        return raw;
    }
    template <class T>
    T* Adopt(std::unique_ptr<T> object) {
        T* raw = object.get();
        objects_.push_back(std::move(object));
        return raw;
    }

private:
    std::deque<std::string> texts_;
    std::deque<int> ints_;
    std::deque<bool> bools_;
    std::deque<LONG64> longs_;
    std::vector<std::unique_ptr<xsd__anyType>> objects_;
};

}  // namespace NimbrelRaw::VmDetail
