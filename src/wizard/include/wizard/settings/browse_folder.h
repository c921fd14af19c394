// The shell's folder dialog, shared by the pages that ask for a folder.
#pragma once

#include <string>

#include "winsys/window.h"

namespace TolvInstaller {

// Shows the folder dialog owned by the window; true with the picked
// folder's path in `folder`, false (and `folder` unchanged) when the user
// cancelled or the pick has no file-system path.
bool BrowseForFolder(HWND owner, const std::u16string& title, std::u16string& folder);

}  // namespace TolvInstaller
