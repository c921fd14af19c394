// Test hooks of the registry area. Not for programs.
#pragma once

#include <string>

#include "winsys/registry.h"

namespace winsys::testing {

// Imports .reg text ("Windows Registry Editor Version 5.00"); all or
// nothing. On failure `*error` is "line N: <problem>".
bool ImportRegistryText(const std::string& text, std::string* error = nullptr);

// The .reg text of the tree at `path` below the predefined `root`
// (physical paths: the 32-bit view is the WOW6432Node key). Empty when the
// key does not exist.
std::string ExportRegistryText(HKEY root, const std::u16string& path);

// Puts the registry back to that of a fresh machine (also run by
// ResetHooks). Handles opened before keep failing with ERROR_KEY_DELETED.
// Throws std::runtime_error, naming the database and the error, when the
// registry cannot be put back.
void ResetRegistry();

// The file of the registry database of the current machine.
std::string RegistryDatabasePath();

}  // namespace winsys::testing
