// The shell's folder dialog, shared by the pages that ask for a folder.
#pragma once

#include <optional>
#include <string>

#include "winsys/window.h"

namespace TolvInstaller {

// Shows the folder dialog owned by the window; true with the picked
// folder's path in `folder`, false (and `folder` unchanged) when the user
// cancelled or the pick has no file-system path.
bool BrowseForFolder(HWND owner, const std::u16string& title, std::u16string& folder);

// The same dialog as a folder chooser: the picked folder, or nothing.
std::optional<std::u16string> ChooseFolder(HWND owner, const std::u16string& title);

}  // namespace TolvInstaller
