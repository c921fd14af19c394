#include "wizard/settings/browse_folder.h"

#include "winsys/shell.h"

namespace TolvInstaller {

bool BrowseForFolder(HWND owner, const std::u16string& title, std::u16string& folder) {
    WCHAR displayName[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = displayName;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (!list) return false;
    WCHAR path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListW(list, path) != FALSE;
    ILFree(list);
    if (ok) folder = path;
    return ok;
}

std::optional<std::u16string> ChooseFolder(HWND owner, const std::u16string& title) {
    std::u16string folder;
    if (!BrowseForFolder(owner, title, folder)) return std::nullopt;
    return folder;
}

}  // namespace TolvInstaller
