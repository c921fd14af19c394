// Test hooks of the special folders (winsys/shell.h).
#pragma once

#include <string>

namespace winsys::testing {

// From now on SHGetFolderPathW and the calls over it answer `path` for the
// folder id (its flags ignored) without looking at the machine: a path
// without a drive letter (such as "\\server\share\folder") is answered as
// it is, and an empty path makes the folder absent
// (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)). ResetHooks puts every folder
// back.
void SetSpecialFolder(int csidl, const std::u16string& path);
void ClearSpecialFolders();

}  // namespace winsys::testing
