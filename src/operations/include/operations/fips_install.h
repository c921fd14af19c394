// Installation of the OpenSSL FIPS provider: the fipsinstall command of the
// extracted OpenSSL program writes the provider's module configuration for
// this machine.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace TolvInstaller {

// The file names of the extracted OpenSSL program, the FIPS provider
// library and its module configuration (string resources
// "openssl_exe_target_name", "fips_dll_name", "fips_module_cnf_name").
std::u16string GetOpensslExeTargetName();
std::u16string GetFipsDllName();
std::u16string GetFipsModuleCnfName();

}  // namespace TolvInstaller

namespace FipsInstall {

constexpr std::uint32_t kErrFipsInstall = 0x030A0001;

// "The installation of the FIPS provider failed." with the parameters
// "command", "result" and "output".
Common::Error CreateFipsInstallError(const Common::ErrorLocation& location,
                                     const std::u16string& commandLine, std::uint32_t exitCode,
                                     const std::string& output);

// Runs "<dir>\<exe>" fipsinstall -module "<dir>\<dll>" -out "<dir>\<cnf>"
// in `directory` and hands back what was given for. A non-zero exit code
// throws the error above; a program that cannot be started throws the
// process layer's error.
void RunFipsInstall(const std::u16string& directory, std::u16string* commandLine = nullptr,
                    std::uint32_t* exitCode = nullptr, std::string* output = nullptr);

}  // namespace FipsInstall
