// Narrow text onto the clipboard, for the pages and dialogs that offer to
// copy a value.
#pragma once

#include <string>

#include "winsys/window.h"

namespace TolvInstaller {

// Puts the text with its terminating zero on the clipboard as CF_TEXT,
// replacing what it held; false when any step failed. The clipboard, once
// opened (for `owner`, which may be null), is closed in every case.
bool CopyToClipboard(const std::string& text, HWND owner = nullptr);

}  // namespace TolvInstaller
