/*
 * Looks up the address-mode passphrase in the settings store, starting from a built-in value, and
 * tells whether two texts hold the same secret.
 */
#include "settings/installer_settings.h"

#include <algorithm>

#include "settings/settings.h"

namespace Settings {

namespace {

constexpr char16_t kDefaultAddressModePassphrase[] = u"quembat";

}  // namespace

std::u16string GetAddressModePassphrase() {
    std::u16string value = kDefaultAddressModePassphrase;
    Settings::GetWithDefault(kAddressModePassphrasePath, value, true);
    return value;
}

bool IsSameSecret(const std::u16string& text, const std::u16string& secret) {
    // Every unit of the longer text is compared, wherever the first
    // difference lies.
    const std::size_t length = std::max(text.size(), secret.size());
    // Unequal lengths are marked here because the loop pads the shorter text with zeros; without
    // this a text with a trailing zero unit would match.
    std::uint32_t difference = text.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t a = i < text.size() ? text[i] : 0;
        const std::uint32_t b = i < secret.size() ? secret[i] : 0;
        difference |= a ^ b;
    }
    // An empty secret matches nothing, not even an empty text.
    return difference == 0 && !secret.empty();
}

}  // namespace Settings
