// The items of the shell namespace as the shell area sees them: the bytes
// of one item (laid out as winsys/shell.h describes), the place a list
// leads to, and the parsing of names into items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winsys/shell.h"

namespace winsys::shell {

// The leading type byte of an item.
enum class ItemType : BYTE { ClassId = 0x1F, Drive = 0x2F, Folder = 0x31, File = 0x32 };

// The virtual folders of the desktop.
enum class Virtual { Computer, Documents, Network, ControlPanel };

struct Item {
    ItemType type = ItemType::File;
    Virtual folder = Virtual::Computer;  // ClassId
    std::u16string name;                 // Drive: "C:\"; Folder and File: the name
};

// What a list leads to. `path` is the file-system path of the desktop,
// My Documents, a drive ("C:\") and file-system items; empty otherwise.
enum class PlaceKind { Desktop, Computer, Documents, Network, ControlPanel, Drive, Folder, File };
struct Place {
    PlaceKind kind = PlaceKind::Desktop;
    std::u16string path;
    bool IsFileSystemFolder() const {
        return kind == PlaceKind::Desktop || kind == PlaceKind::Documents ||
               kind == PlaceKind::Drive || kind == PlaceKind::Folder;
    }
};

// The class id of a virtual folder and its parsing name "::{...}".
const GUID& ClassOf(Virtual v);
std::u16string ClassParsingName(Virtual v);

// The desktop (its path the user's desktop folder) and the place of a
// virtual folder.
Place DesktopPlace();
Place VirtualPlace(Virtual v);

// The find data of one item by its path (no wildcard); S_OK or the
// HRESULT of the lookup error.
HRESULT FindItem(const std::u16string& path, WIN32_FIND_DATAW* fd);

// The bytes of a list, the terminator included (null: 0).
std::size_t ListBytes(PCUIDLIST_RELATIVE pidl);
// The items of a list; false for a malformed one.
bool ReadList(PCUIDLIST_RELATIVE pidl, std::vector<Item>* items);
// A list of the items from CoTaskMemAlloc; null for no memory.
ITEMIDLIST* MakeList(const std::vector<Item>& items);
// The place an item of `from` leads to; false when `from` holds no such item.
bool StepInto(const Place& from, const Item& item, Place* to);
// The place a list of items leads to from `from`.
bool Walk(const Place& from, const std::vector<Item>& items, Place* to);

// The items of `name` parsed inside the folder `from` (a relative list).
// With `mustExist` every item is looked up and takes the spelling found on
// disk; without it, only the kind of the last item is looked up (a missing
// item is a file). Errors: E_INVALIDARG for a form the folder does not
// parse ("." and ".." components included), HRESULT_FROM_WIN32 of
// ERROR_BAD_NETPATH for network names, ERROR_INVALID_NAME for a name with
// characters Windows forbids, ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// for a missing item.
HRESULT ParseName(const Place& from, std::u16string_view name, bool mustExist,
                  std::vector<Item>* items);

// Whether two items name the same thing (names compared without regard to
// letter case), and their order as CompareIDs gives it (class ids, then
// drives, then folders, then files; names case-blind).
bool SameItem(const Item& a, const Item& b);
int CompareItems(const Item& a, const Item& b);

// A shell-link object loaded from the .lnk file `path`, asked for `riid`.
HRESULT LoadShellLink(const std::u16string& path, REFIID riid, void** ppv);
// Whether a file-system item is a shell link: a file named *.lnk.
bool IsLinkFile(const std::u16string& path);

}  // namespace winsys::shell
