// The registry for the other areas of the stand-in: .reg text import and
// export, and the hooks through which the security area enforces key
// descriptors.
#pragma once

#include <string>
#include <vector>

#include "winsys/registry.h"

namespace winsys {

// Imports "Windows Registry Editor Version 5.00" text (UTF-8, or UTF-16LE
// with its byte order mark). All or nothing: on a malformed file nothing
// changes and `*error` is "line N: <problem>". Key paths are physical
// (HKLM\SOFTWARE\WOW6432Node is written as such), as a 64-bit regedit.
bool ImportRegText(const std::string& text, std::string* error);
// Reads and imports the file at `path` (a Linux path).
bool ImportRegFile(const std::string& path, std::string* error);

// Exports the tree at `path` below the predefined `root` (physical paths,
// no redirection) as .reg text (UTF-8, "\n" line ends). Importing the text
// gives back the same tree, and exporting that again gives the same text.
bool ExportRegTree(HKEY root, const std::u16string& path, std::string* text, std::string* error);

// How the security area takes part. `checkAccess` decides whether the
// calling thread gets `desired` (generic rights already mapped to key
// rights) on a key with `descriptor` (self-relative bytes; empty when the
// key has none): it returns ERROR_SUCCESS with `*granted`, or an error
// such as ERROR_ACCESS_DENIED. `newKeyDescriptor` makes the descriptor of
// a key created without one from its parent's (either may be empty).
// While a function is null, every access is granted and new keys carry no
// descriptor of their own.
struct RegistrySecurityHooks {
    using CheckAccessFn = DWORD (*)(const std::vector<BYTE>& descriptor, DWORD desired,
                                    DWORD* granted);
    CheckAccessFn checkAccess = nullptr;
    std::vector<BYTE> (*newKeyDescriptor)(const std::vector<BYTE>& parentDescriptor) = nullptr;
};
void SetRegistrySecurityHooks(const RegistrySecurityHooks& hooks);

// The generic mapping of key rights.
GENERIC_MAPPING RegistryGenericMapping();

}  // namespace winsys
