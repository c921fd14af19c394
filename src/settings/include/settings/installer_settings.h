// Settings of the installer that an administrator may set in the settings
// store; each has a default that holds when the store lacks the value or is
// not initialised.
#pragma once

#include <string>

namespace Settings {

// The word that, typed as both the login and the password on the
// registration page, opens the editing of the server addresses. Its path
// names a passphrase, so the store masks its value in the log.
constexpr const char* kAddressModePassphrasePath =
    "SOFTWARE/Vudozud/Installer/address_mode_passphrase";

// The passphrase from the store, else its default.
std::u16string GetAddressModePassphrase();

// Whether `text` is `secret`, in a time that depends on the lengths only;
// an empty secret matches nothing. Neither text is logged.
bool IsSameSecret(const std::u16string& text, const std::u16string& secret);

}  // namespace Settings
