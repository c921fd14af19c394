// The user password of an appliance and the two ways it reaches the guest:
// a vApp property "vm.usrpasswd" delivered through the OVF environment
// transport "com.vmware.guestInfo", or the extra configuration option
// "guestinfo.ovfEnv" holding a whole OVF environment document.
//
// The password stays in the machine's stored configuration, where the
// appliance reads it; the builders accept only the password alphabet, so
// no text can change the document's structure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vsphere/vim25_types.h"

namespace NimbrelRaw {

// The 75 characters a password may hold: letters, digits and 13 signs.
extern const char kPasswordAlphabet[];

constexpr std::uint32_t kErrPasswordUnsupportedCharacters = 0x005301F4;
constexpr std::uint32_t kErrPasswordEmpty = 0x005301F5;

// Throws 0x005301F5 for an empty password and 0x005301F4 when any
// character is outside the alphabet.
void ValidatePassword(const std::u16string& password);

// An OptionValue that owns its xsd:string value.
class OwnedOptionValue : public ns1__OptionValue {
public:
    OwnedOptionValue(std::string optionKey, std::string text) {
        key = std::move(optionKey);
        text_.__item = std::move(text);
        value = &text_;
    }
    OwnedOptionValue(const OwnedOptionValue&) = delete;
    OwnedOptionValue& operator=(const OwnedOptionValue&) = delete;
    const std::string& Text() const { return text_.__item; }

private:
    xsd__string_ text_;
};

// The OVF environment document carrying the password (UTF-8).
std::string MakeOvfEnvironmentDocument(const std::string& password);
// The option "guestinfo.ovfEnv" with that document. Throws 0x005301F4 when
// the password holds a character outside the alphabet.
std::unique_ptr<OwnedOptionValue> MakeOvfEnvironmentOption(const std::string& password);
// Appends the property "vm.usrpasswd" and the transport to the vApp
// configuration; the new objects live in `context`. Throws 0x005301F4 as
// above, before anything is appended.
void AddUserPasswordProperty(const std::string& password, soap* context,
                             ns1__VmConfigSpec& vAppConfig);

}  // namespace NimbrelRaw
