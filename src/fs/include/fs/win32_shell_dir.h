// win32_shell_dir: a directory of the shell's namespace. Its entries are
// shell items (drives, virtual folders such as My Computer, file-system
// folders and files) rather than file names. It wraps one shell folder and
// the absolute item identifier list that leads to it from the desktop. The
// system uses it mostly to resolve the special folders (application data
// common to all users, the user's roaming and local application data, the
// desktop, the documents) to their file-system folders.
#pragma once

#include <cstddef>
#include <string>

#include "fs/file_object.h"
#include "winsys/shell.h"

// The change-notification registration a directory uses (one per sink).
struct shell_registration;

class win32_shell_dir : public i_dir {
public:
    // Over `folder` (the directory takes a reference of its own) and the
    // absolute item list `itemList` of `bytes` bytes, terminator included
    // (the desktop: the terminator alone).
    win32_shell_dir(IShellFolder* folder, const void* itemList, std::size_t bytes);
    ~win32_shell_dir() override;

    class iterator;
    class normal_iterator;

    using i_dir::GetIterator;
    using i_dir::OpenDir;
    using i_dir::OpenI;

    si_file* OpenI(const file_identifier* id, bool shareAll) override;
    si_file* OpenI(const i_dir::iterator* it, bool shareAll) override;
    si_file* OpenI(const char16_t* name, bool shareAll) override;
    i_dir* OpenDir(const file_identifier* id) override;
    i_dir* OpenDir(const i_dir::iterator* it) override;
    i_dir* OpenDir(const char16_t* name) override;
    i_dir* OpenDirOfPath(const char16_t** path) override;
    // The folder's file-system directory.
    i_dir* OpenSelf() override;
    i_dir* OpenSpecialDir(std::uint32_t kind) override;
    i_dir::iterator* GetIterator(const file_identifier* id) override;
    i_dir::iterator* GetIterator(const char16_t* name) override;
    i_dir::iterator* GetIterator() override;
    i_dir::iterator* GetSelfIterator() override;
    // The folder's file-system path with a trailing '\' (ended by two NULs),
    // or empty for a folder without one.
    const char16_t* GetPath() override;
    int GetRelation(i_dir* other) override;
    int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    std::uint32_t GetDriveKind() override;
    void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) override;
    bool HasWindowsNames() override { return true; }
    void EnableNotification(change_sink* sink) override;
    void RenewNotification() override;
    // ResolveSymLinks(id, 0).
    result_pair ResolveSymLinks(const file_identifier* id) override;
    // A shell link's target: its stored item list, or with bit 0 of `flags`
    // the target found by resolving the link.
    result_pair ResolveSymLinks(const file_identifier* id, std::uint32_t flags);
    void* GetItemIdList(const file_identifier* id, bool raw) override;
    void* GetShellFolder() override { return m_folder; }
    void IOCTL(ioctl_request* request) override;

    // The parent directory of an absolute item list and an identifier of
    // its last item, or (null, null).
    result_pair ResolveItemList(const void* itemList);
    // A new identifier whose data is `itemList` (asGiven) or this folder's
    // list followed by it; null when it cannot be allocated.
    file_identifier* MakeIdentifier(const void* itemList, bool asGiven);

    // The absolute item list, terminator included.
    const std::string& ItemList() const { return m_itemList; }
    IShellFolder* Folder() const { return m_folder; }

private:
    friend struct shell_notification;

    // This list without its terminator.
    std::string ListPrefix() const { return m_itemList.substr(0, m_itemList.size() - 2); }
    // A new directory over `folder` and `list`; null when out of memory.
    win32_shell_dir* NewDir(IShellFolder* folder, const std::string& list);
    // Opens the folder of `list` relative to this folder.
    i_dir* OpenRelative(const void* list);
    // Parses `name` in `folder` (this folder when relative, else the
    // desktop) and opens what it names.
    i_dir* ParseAndOpen(IShellFolder* folder, const char16_t* name, bool relative);
    // The folder that holds the last item of the absolute `list` (a new
    // reference), the parent's list and the last item; false with the
    // error recorded.
    bool BindToParent(const void* list, IShellFolder** parent, std::string* parentList,
                      const void** last);
    win32_shell_dir* GetParentDir(const void* list);
    // The identifier's item list after checking that it is well formed;
    // null otherwise.
    static const void* IdentifierList(const file_identifier* id);
    // Hands a new iterator's error (other than `allowed`) to this directory
    // and destroys the iterator; null is taken for lack of memory.
    i_dir::iterator* Adopt(iterator* it, const Common::ErrorLocation& location,
                           std::uint32_t allowed);
    i_dir* OpenFolderPath(int csidl);
    i_dir* OpenDerivedCommonAppData();

    IShellFolder* m_folder;
    std::string m_itemList;
    std::string m_scratch;
    std::u16string m_path;
    bool m_pathKnown = false;
    ULONG m_notifyHandle = 0;
    shell_registration* m_registration = nullptr;
};

// One item of a folder. Every getter gives the empty answer while the
// iterator holds an error or has no item.
class win32_shell_dir::iterator : public i_dir::iterator {
public:
    // Over a copy of `item` (relative to `folder`; null: no item). With
    // `check`, an item the folder does not answer for is an error.
    iterator(IShellFolder* folder, const void* item, bool check);
    ~iterator() override;

    // A single-item iterator cannot move: not supported.
    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    const char16_t* GetDisplayName() override;
    std::uint64_t GetSize() override;
    std::uint32_t GetKind() override;
    std::int64_t GetLastWriteTime() override;
    std::int64_t GetCreationTime() override;
    std::int64_t GetLastAccessTime() override;
    std::uint32_t GetAttributes() override;
    bool IsHidden() override;
    std::uint32_t GetLocationKind() override;

    // The current item (relative to Folder()), or null.
    const void* Item() const { return m_item; }
    IShellFolder* Folder() const { return m_folder; }
    // The shell attribute bits known so far.
    ULONG ShellAttributes() const { return m_attributes; }

protected:
    bool Current() const { return IsOk() && m_item != nullptr; }
    // Makes `item` (from the shell allocator) the current item.
    void Replace(void* item);
    // Asks the folder for the attribute bits of `mask`.
    HRESULT Ask(ULONG mask);

private:
    const std::u16string& DisplayNameOf(SHGDNF flags, std::u16string& cache, bool& known);
    void FetchFindData();
    std::int64_t Time(const FILETIME& t);

    IShellFolder* m_folder;
    std::uint32_t m_kind = 0;
    void* m_item = nullptr;
    std::u16string m_name;
    bool m_nameKnown = false;
    std::u16string m_displayName;
    bool m_displayNameKnown = false;
    ULONG m_attributes = 0;
    ULONG m_asked = 0;
    IShellFolder2* m_folder2 = nullptr;
    bool m_findDataKnown = false;
    WIN32_FIND_DATAW m_findData{};
};

// The items of a folder that are, or lead to, file-system items.
class win32_shell_dir::normal_iterator : public win32_shell_dir::iterator {
public:
    explicit normal_iterator(IShellFolder* folder);
    ~normal_iterator() override;
    void Next() override;

private:
    IEnumIDList* m_enum = nullptr;
};

// The desktop, the root of the namespace; null when the shell is missing.
win32_shell_dir* OpenShellRoot();
