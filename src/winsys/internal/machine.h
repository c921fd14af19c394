// The facts of the sandbox machine, read from machine.yaml under the root
// named by WINSYS_ROOT. The keys of machine.yaml are documented in the
// default profile (machine/default_profile.cpp).
#pragma once

#include <yaml-cpp/yaml.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "winsys/base.h"

namespace winsys {

// One volume (drive letter) of the machine; its files live in
// <root>/drive_<letter>/.
struct VolumeProfile {
    char16_t letter = u'C';  // upper case
    std::u16string label;
    std::u16string fileSystem = u"NTFS";
    UINT driveType = 3;  // DRIVE_FIXED
    ULONGLONG totalBytes = 128ull << 30;
    ULONGLONG freeBytes = 64ull << 30;
    DWORD serialNumber = 0x1A2B3C4D;
    bool floppy = false;  // a removable drive that is a floppy disk drive
};

// A network share that the machine reaches: \\host\name stands for a folder
// of one of its drives ("X:\\..."), and its drive type is DRIVE_REMOTE.
struct ShareProfile {
    std::u16string host;
    std::u16string name;
    std::u16string folder;
};

struct MachineProfile {
    // Windows version.
    DWORD majorVersion = 10;
    DWORD minorVersion = 0;
    DWORD buildNumber = 20348;
    DWORD ubr = 2582;
    WORD servicePackMajor = 0;
    WORD servicePackMinor = 0;
    std::u16string csdVersion;
    std::u16string installationType;  // empty: "Client" or "Server" by the product type
    WORD suiteMask = 0x0110;          // VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS
    BYTE productType = 3;             // VER_NT_SERVER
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
    // Volumes; C: is always present (first).
    std::vector<VolumeProfile> volumes{VolumeProfile{}};
    std::vector<ShareProfile> shares;
    // The display: screen size in pixels and dots per inch (96, 120, 144).
    DWORD displayWidth = 1920;
    DWORD displayHeight = 1080;
    DWORD displayDpi = 96;
    bool displayDpiGiven = false;  // the document names the DPI
    // The whole document, for the areas that read more facts.
    YAML::Node document;
    // Counts the profiles loaded in this process: areas that keep state made
    // from the document compare it (a YAML node's identity does not change
    // when another document is assigned to it).
    unsigned generation = 0;

    // The volume of `letter` (either case), or null.
    const VolumeProfile* Volume(char16_t letter) const;
    // The share \\host\name (names compared without case), or null.
    const ShareProfile* Share(std::u16string_view host, std::u16string_view name) const;
    // True when the machine's Windows is a 64-bit one.
    bool Os64Bit() const;
    // True for a 32-bit process on 64-bit Windows.
    bool Wow64() const { return Os64Bit() && !process64Bit; }
};

// A profile that cannot be used. what() is one line naming the problem
// (with "machine.yaml line N" when it comes from the document).
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The current profile (loaded on first use from the root); a program that
// has no usable root stops with a clear message (exit status 70).
const MachineProfile& Profile();
// The screen's DPI: the profile's once a machine is loaded; before, the
// WINSYS_DPI environment variable (96, 120 or 144; else 96), which is also
// what a profile that names no DPI gets.
DWORD DisplayDpi();

// The machine's root folder (absolute, without a trailing slash). Stops the
// program like Profile() when WINSYS_ROOT is not usable.
const std::string& RootDir();

// Reads the profile text (empty: the default profile). Throws ProfileError.
MachineProfile ParseProfile(const std::string& yaml, const std::string& source = "machine.yaml");

// The commented default profile (a current Windows Server x64).
const char* DefaultProfileYaml();

// Checks WINSYS_ROOT and loads machine.yaml. Throws ProfileError.
void LoadMachine();

// Loads the machine, or writes "winsys: <problem>" to stderr and ends the
// program with exit status 70.
void LoadMachineOrStop();

// The Windows environment variables every process of the machine starts
// with (SystemRoot, windir, ProgramData, ProgramFiles, TEMP, PATH, ...), for
// the profile and the process's user name; the program-files folders are
// those of the process's bitness.
std::vector<std::pair<std::u16string, std::u16string>> MachineEnvironment(
    const MachineProfile& profile, const std::u16string& userName);

// Gives the process these variables beneath its own: one it has under any
// spelling of the name (what the parent passed) hides the machine's.
void SetEnvironmentBeneath(const std::vector<std::pair<std::u16string, std::u16string>>& vars);
// Whether "NAME=value" is one of the machine's variables as given: a child
// started with an explicit block gets those from its machine, not in its
// host environment.
bool IsMachineEnvironmentEntry(const std::u16string& entry);

// Writes the message line to stderr and ends the program with status 70.
[[noreturn]] void StopWithMachineError(const std::string& message);

// Makes the folders of a fresh machine under `root` (drive_c and the
// standard Windows folders, a drive folder per volume of `profile`) and
// writes machine.yaml with `profileYaml`. Throws ProfileError.
void CreateMachineTree(const std::string& root, const std::string& profileYaml,
                       const MachineProfile& profile);

// A multi-line description of the loaded facts (for "winsys-machine show").
std::string DescribeProfile(const MachineProfile& profile);

}  // namespace winsys
