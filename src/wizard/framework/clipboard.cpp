/*
 * Puts a narrow string on the Windows clipboard as CF_TEXT and reports whether the clipboard took
 * it.
 */
#include "wizard/framework/clipboard.h"

#include <cstring>

#include "winsys/clipboard.h"

namespace TolvInstaller {

bool CopyToClipboard(const std::string& text, HWND owner) {
    if (!OpenClipboard(owner)) return false;
    bool copied = false;
    if (EmptyClipboard()) {
        if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
            if (void* bytes = GlobalLock(block)) {
                // The extra byte copies the terminating zero, which CF_TEXT needs to mark the end
                // of the text.
                std::memcpy(bytes, text.c_str(), text.size() + 1);
                GlobalUnlock(block);
                // The block must be unlocked before it is handed over.
                copied = SetClipboardData(CF_TEXT, block) != nullptr;
            }
            // The clipboard owns the block only once it took it.
            if (!copied) GlobalFree(block);
        }
    }
    CloseClipboard();
    return copied;
}

}  // namespace TolvInstaller
