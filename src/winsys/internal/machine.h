// The facts of the sandbox machine, read from machine.yaml under the root
// named by WINSYS_ROOT.
#pragma once

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "winsys/base.h"

namespace winsys {

struct MachineProfile {
    // Windows version.
    DWORD majorVersion = 10;
    DWORD minorVersion = 0;
    DWORD buildNumber = 20348;
    DWORD ubr = 2582;
    WORD servicePackMajor = 0;
    WORD servicePackMinor = 0;
    std::u16string csdVersion;
    WORD suiteMask = 0x0110;  // VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS
    BYTE productType = 3;     // VER_NT_SERVER
    bool windows9x = false;
    // Processor and process.
    WORD processorArchitecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
    DWORD numberOfProcessors = 4;
    bool process64Bit = false;  // the installer is a 32-bit program
    // Names.
    std::u16string computerName = u"SERVER01";
    std::u16string dnsHostName = u"server01";
    std::u16string dnsDomain;
    std::u16string workgroup = u"WORKGROUP";
    // Text and locale.
    UINT ansiCodePage = 1252;
    UINT oemCodePage = 437;
    LCID userLocale = 0x0409;
    LCID systemLocale = 0x0409;
    LANGID uiLanguage = 0x0409;
    std::vector<LANGID> preferredUiLanguages{0x0409};
    // The whole document, for the areas that read more facts.
    YAML::Node document;
};

// The current profile (loaded on first use from the root); a program that
// has no usable root stops with a clear message.
const MachineProfile& Profile();

// The machine's root folder (absolute, without a trailing slash).
const std::string& RootDir();

}  // namespace winsys
