// Secrets of message bodies, masked by their structure (for logs and
// errors).
#pragma once

#include <string>

namespace Http {

// Whether a member or field of this name holds a secret: the name holds
// "token", "secret", "password", "code", "key" or "assertion", in any case.
bool IsSecretName(const std::string& name);
// The text with the value of every JSON member and form field that
// IsSecretName names replaced by "*****" (a JSON value, of whatever type,
// by "\"*****\""); a body cut short or embedded in other text is masked as
// far as it reads, everything else is kept as it is.
std::string MaskSecrets(const std::string& text);

}  // namespace Http
