// The check of the addresses the wizard opens or hands to the command
// interpreter: only a plain web address passes.
#pragma once

#include <string>

namespace TolvInstaller {

// An address of the form http[s]://host[...] (scheme in any case) with a
// non-empty host, no white space or control character, and none of the
// characters that end a quoted text or a command of the command
// interpreter or a markup attribute: " & | < > ^.
bool IsPlainWebAddress(const std::u16string& address);

}  // namespace TolvInstaller
