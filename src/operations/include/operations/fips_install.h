// The machine-wide FIPS compliance switch of the maker's products, and the
// installation of the OpenSSL FIPS provider over the extracted OpenSSL
// files.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace TolvInstaller {

// HKLM "SOFTWARE\Vudozud\Global" "EnableFipsComplianceMode" is "1"; a
// missing value is off, other registry failures are thrown.
bool IsFipsComplianceModeEnabled();

}  // namespace TolvInstaller

namespace FipsInstall {

// "The installation of the FIPS provider failed.", with the parameters
// "command", "result" and "output".
constexpr std::uint32_t kErrorFipsInstall = 0x030A0001;

Common::Error CreateFipsInstallError(const Common::ErrorLocation& location,
                                     const std::u16string& commandLine, std::uint32_t exitCode,
                                     const std::string& output);

// Runs `"<dir>openssl-3.exe" fipsinstall -module "<dir>fips.dll" -out
// "<dir>fipsmodule.cnf"` in `directory` (which ends with a separator),
// waits for it and captures its output. The out-arguments, when given,
// receive the command line, the exit code and the output; a non-zero exit
// code throws the error above.
void RunFipsInstall(const std::u16string& directory, std::u16string* commandLine = nullptr,
                    std::uint32_t* exitCode = nullptr, std::string* output = nullptr);

}  // namespace FipsInstall
