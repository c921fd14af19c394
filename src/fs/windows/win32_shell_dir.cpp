// The shell namespace directory: shell folders and items over the shell's
// COM objects, the special folders and the folders' file-system paths.
#include "fs/win32_shell_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "fs/winnt_dir.h"
#include "windows/dir_of_path.h"
#include "windows/shell_calls.h"

// Wraps IShellFolder objects so that they can be walked as directories. A directory keeps a folder
// reference and an absolute item list. It opens a child by binding the child's relative list and
// joining it to its own, and finds a parent by cutting off the last item. Names go through the
// shell's parser, and where the folder has a file-system path, winnt_dir locates the target first.
// Iterators hold a cloned item and cache what the shell answers about it. COM references and lists
// are released here by their holder, and failures are left in the error slot of the directory or
// iterator.
WI_SOURCE_FILE("core/file/windows/win32_shell");

// A macro and not a function, so that __LINE__ is the line of the use and each recorded error
// points at its own place.
#define AT(function) WI_LOCATION_AT(function, __LINE__)

// The kinds of the Windows drive types, shared with the NT-path directory.
std::uint32_t WinntDriveKindOf(UINT type);

using shell_calls::Guarded;
using shell_calls::MakeFileErrorFromHResult;

namespace {

// The two request codes that IOCTL answers itself; other codes go on to the base class.
constexpr std::uint32_t kGSYP = MakeIoctlCode('G', 'S', 'Y', 'P');
constexpr std::uint32_t kSPWD = MakeIoctlCode('S', 'P', 'W', 'D');

// Shell attribute bits as this directory reads them. The bit it takes for
// "removable" is the value the shell names SFGAO_BROWSABLE; the shell's own
// removable bit (SFGAO_REMOVABLE) is not asked for.
constexpr ULONG kAttrFileSystem = SFGAO_FILESYSTEM;
constexpr ULONG kAttrFolder = SFGAO_FOLDER;
constexpr ULONG kAttrFileSystemAncestor = SFGAO_FILESYSANCESTOR;
constexpr ULONG kAttrRemovable = SFGAO_BROWSABLE;
constexpr ULONG kAttrValidate = SFGAO_VALIDATE;
constexpr ULONG kAttrHidden = SFGAO_HIDDEN;
constexpr ULONG kAttrLink = SFGAO_LINK;
constexpr ULONG kAttrHasSubFolder = SFGAO_HASSUBFOLDER;
// The first question about an item, and the one that also validates it.
constexpr ULONG kFirstQuery = kAttrFileSystem | kAttrFolder | kAttrFileSystemAncestor |
                              kAttrRemovable | kAttrHidden | kAttrLink;
// With SFGAO_VALIDATE in the request the shell checks that the item exists, which can touch the
// medium. It is kept out of the first query so that slow drives can be told apart before it is
// sent.
constexpr ULONG kValidatingQuery = kFirstQuery | kAttrValidate;

// Hidden items are enumerated too, and IsHidden tells them apart. Items without a file-system side
// are dropped later, in normal_iterator::Next.
constexpr SHCONTF kEnumFlags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN;
constexpr SHGDNF kNameInFolderForParsing = SHGDN_INFOLDER | SHGDN_FORPARSING;
constexpr DWORD kStgmRead = 0;

// These parsing names serve twice: OpenSpecialDir hands them to the shell's parser, and KindOf
// compares item names with them, ignoring ASCII case.
constexpr const char16_t* kMyComputer = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr const char16_t* kNetwork = u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}";
constexpr const char16_t* kNetworkOld = u"::{208D2C60-3AEA-1069-A2D7-08002B30309D}";
constexpr const char16_t* kMyDocuments = u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}";

constexpr int kCsidlCommonAppData = 0x23;
constexpr int kCsidlAppData = 0x1A;
constexpr int kCsidlLocalAppData = 0x1C;
constexpr int kCsidlDesktopDirectory = 0x10;
// Added to a folder number, this flag asks SHGetFolderPathW to create the folder when it does not
// exist yet.
constexpr int kCsidlCreate = 0x8000;

constexpr std::size_t kPathCapacity = MAX_PATH;
constexpr std::size_t kFindDataBytes = 592;
// FetchFindData copies raw bytes over this structure, so its size must be fixed: 44 bytes of
// attributes, times and sizes, 520 for the name and 28 for the short name make 592.
static_assert(sizeof(WIN32_FIND_DATAW) == kFindDataBytes);

std::size_t Length(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Folds A to Z only, so the result does not depend on the user's locale; other characters are
// compared as they are.
char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsAsciiNoCase(const std::u16string& a, const char16_t* b) {
    const std::size_t n = Length(b);
    // Equal lengths are settled first, so the loop cannot run past the end of either text.
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The length test comes first because the text may be shorter than three characters. "C:\" and
// "C:\x" pass, "C:" and "C:x" do not.
bool IsDrivePath(const char16_t* s, std::size_t n) {
    return n >= 3 && IsLetter(s[0]) && s[1] == u':' && s[2] == u'\\';
}

bool IsSlash(char16_t c) {
    return c == u'\\' || c == u'/';
}

// A removable drive whose DOS device is a floppy disk drive.
bool IsFloppy(char16_t letter) {
    // QueryDosDeviceW takes the device name without a trailing backslash, so "A:" is built here
    // and not "A:\".
    const char16_t device[3] = {letter, u':', 0};
    char16_t target[MAX_PATH] = {};
    if (QueryDosDeviceW(device, target, MAX_PATH) == 0) return false;
    // Only the first 14 characters are compared, the length of "\device\floppy", so a numbered
    // device such as "\Device\Floppy0" matches as well. The target buffer is zeroed, so a shorter
    // name simply fails the comparison.
    static constexpr char16_t kFloppy[] = u"\\device\\floppy";
    for (std::size_t i = 0; i < 14; ++i)
        if (AsciiLower(target[i]) != kFloppy[i]) return false;
    return true;
}

// The kind of an item from its shell attributes and its parsing name.
std::uint32_t KindOf(ULONG attributes, const std::u16string& name) {
    // An item with the folder bit still counts as a file when the bit read as removable is set and
    // neither the ancestor bit nor the link bit is. A link that also has the folder bit is
    // therefore not file-like and is judged by its name below.
    const bool fileLike =
        !(attributes & kAttrFolder) ||
        ((attributes & kAttrRemovable) && !(attributes & (kAttrFileSystemAncestor | kAttrLink)));
    if (fileLike) return (attributes & kAttrLink) ? EntryKind::kShellLink : EntryKind::kFile;
    // Exactly three characters means a drive root: "C:\" is a drive, while "C:\x" falls through to
    // kDirectory. The trailing backslash is also what GetDriveTypeW expects.
    if (name.size() == 3 && IsDrivePath(name.c_str(), 3)) {
        const std::uint32_t kind = WinntDriveKindOf(GetDriveTypeW(name.c_str()));
        if (kind == EntryKind::kRemovableDrive && IsFloppy(name[0])) return EntryKind::kFloppyDrive;
        return kind;
    }
    if (EqualsAsciiNoCase(name, kMyComputer)) return EntryKind::kMachineRoot;
    if (EqualsAsciiNoCase(name, kNetwork) || EqualsAsciiNoCase(name, kNetworkOld))
        return EntryKind::kNetworkNeighbourhood;
    if (EqualsAsciiNoCase(name, kMyDocuments)) return EntryKind::kUserDocuments;
    // UNC names are told apart by their backslashes: "\\srv" is a server, "\\srv\pub" a share, and
    // "\\srv\pub\dir" has one more backslash and is a plain directory. "\\srv\" has nothing after
    // the slash, so it also ends as a directory.
    if (name.size() > 2 && name[0] == u'\\' && name[1] == u'\\' && name[2] != u'\\') {
        const std::size_t slash = name.find(u'\\', 2);
        if (slash == std::u16string::npos) return EntryKind::kNetworkServer;
        if (slash + 1 < name.size() && name.find(u'\\', slash + 1) == std::u16string::npos)
            return EntryKind::kNetworkShare;
    }
    return EntryKind::kDirectory;
}

// The last item of an absolute list (its terminator when the list is
// empty) and the bytes before it.
const unsigned char* LastItem(const void* list, std::size_t* before) {
    // An item list is a run of items, each starting with a 16-bit size that counts itself, and a
    // zero size ends the run. With items of 4 and 6 bytes, n goes 0, 4, 10 and last stops at 4.
    // The walk has no limit of its own, so the list must be terminated.
    const auto* p = static_cast<const unsigned char*>(list);
    std::size_t n = 0, last = 0;
    // The size is copied out with memcpy because items can start at odd addresses.
    for (std::uint16_t cb; std::memcpy(&cb, p + n, 2), cb != 0; n += cb) last = n;
    *before = last;
    return p + last;
}

// The terminator is not counted, so the desktop's empty list gives 0.
std::size_t ItemCount(const void* list) {
    const auto* p = static_cast<const unsigned char*>(list);
    std::size_t n = 0, count = 0;
    for (std::uint16_t cb; std::memcpy(&cb, p + n, 2), cb != 0; n += cb) ++count;
    return count;
}

// The first `count` items of a list, terminated.
std::string Prefix(const void* list, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(list);
    std::size_t n = 0;
    // Stops at the terminator when the list has fewer items than asked for. A count of 0 leaves
    // just the two zero bytes added below, which is an empty list.
    for (std::uint16_t cb; count > 0 && (std::memcpy(&cb, p + n, 2), cb != 0); --count) n += cb;
    std::string out(reinterpret_cast<const char*>(p), n);
    out.append(2, '\0');
    return out;
}

std::string ListString(const void* list) {
    // Copied by length, since a list is binary and holds zero bytes. The length takes in the
    // terminator: an empty list measures 2.
    return std::string(static_cast<const char*>(list), shell_calls::ListBytes(list));
}

template <class T>
void ReleaseGuarded(T*& object) {
    // Release returns a count and not an HRESULT, so it is cast to fit Guarded and then ignored.
    // The pointer is cleared afterwards, which makes a second call do nothing.
    if (object) Guarded([&] { return static_cast<HRESULT>(object->Release()); });
    object = nullptr;
}

template <class T>
HRESULT QueryGuarded(IUnknown* object, const IID& iid, T** out) {
    *out = nullptr;
    const HRESULT hr =
        Guarded([&] { return object->QueryInterface(iid, reinterpret_cast<void**>(out)); });
    // A failing object may have written something to the result. Clearing it lets callers test the
    // pointer alone.
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

std::u16string Widen(const char* ansi) {
    char16_t buffer[MAX_PATH];
    // The length is passed explicitly, so no terminator is converted and n is the exact text
    // length. strnlen keeps the read inside a MAX_PATH buffer even when it has no terminator.
    // Empty or unconvertible text gives an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(strnlen(ansi, MAX_PATH)),
                                      buffer, MAX_PATH - 1);
    return n > 0 ? std::u16string(buffer, static_cast<std::size_t>(n)) : std::u16string();
}

// ParseDisplayName of `name` in `folder`: S_OK and a list from the shell
// allocator in *list.
HRESULT Parse(IShellFolder* folder, const char16_t* name, void** list) {
    *list = nullptr;
    // Callers pass the desktop folder without testing it, so a null folder has to come back as an
    // ordinary failure.
    if (folder == nullptr) return E_POINTER;
    // ParseDisplayName takes a writable string, so it gets a copy and the caller's text stays
    // untouched.
    std::u16string copy(name);
    PIDLIST_RELATIVE parsed = nullptr;
    const HRESULT hr = Guarded([&] {
        return folder->ParseDisplayName(nullptr, nullptr, copy.data(), nullptr, &parsed, nullptr);
    });
    // Success without a list is turned into E_FAIL, so that a caller who sees success can rely on
    // having a list to free.
    if (FAILED(hr) || parsed == nullptr) {
        if (parsed) shell_calls::FreeList(parsed);
        return FAILED(hr) ? hr : E_FAIL;
    }
    *list = parsed;
    return S_OK;
}

// A link's target path: the wide form, or the ANSI one converted.
std::u16string LinkPath(IShellLinkW* linkW, IShellLinkA* linkA) {
    // When the wide interface is present its answer is final, and a failure there does not lead to
    // the ANSI one. A link without a path leaves the zeroed buffer, so the result is empty.
    if (linkW) {
        char16_t buffer[MAX_PATH] = {};
        if (SUCCEEDED(Guarded([&] { return linkW->GetPath(buffer, MAX_PATH, nullptr, 0); }))) {
            buffer[MAX_PATH - 1] = 0;
            return buffer;
        }
    } else if (linkA) {
        char buffer[MAX_PATH] = {};
        if (SUCCEEDED(Guarded([&] { return linkA->GetPath(buffer, MAX_PATH, nullptr, 0); })))
            return Widen(buffer);
    }
    return std::u16string();
}

}  // namespace

// ---------------------------------------------------------------------------

win32_shell_dir* OpenShellRoot() {
    // No directory exists yet that could hold an error, so each failure here is just a null
    // result. The allocator is required up front because parsed and cloned lists depend on it.
    if (!shell_calls::SetUp()) return nullptr;
    IShellFolder* desktop = shell_calls::Desktop();
    if (desktop == nullptr || shell_calls::Allocator() == nullptr) return nullptr;
    static const char kEmpty[2] = {0, 0};
    try {
        return new win32_shell_dir(desktop, kEmpty, 2);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

win32_shell_dir::win32_shell_dir(IShellFolder* folder, const void* itemList, std::size_t bytes)
    : m_folder(folder), m_itemList(static_cast<const char*>(itemList), bytes) {
    // Every list walk reads a 16-bit size first, so anything shorter than two bytes is replaced by
    // the empty list, which stands for the desktop.
    if (m_itemList.size() < 2) m_itemList.assign(2, '\0');
    // The directory takes its own reference. Callers that bound a folder just for this object must
    // still release theirs.
    if (m_folder) Guarded([&] { return static_cast<HRESULT>(m_folder->AddRef()); });
}

win32_shell_dir::~win32_shell_dir() {
    // Notification is turned off while the folder reference is still held.
    if (m_registration || m_notifyHandle) EnableNotification(nullptr);
    ReleaseGuarded(m_folder);
}

// Turns an allocation failure into a recorded error and a null result. The folder reference stays
// the caller's in both cases.
win32_shell_dir* win32_shell_dir::NewDir(IShellFolder* folder, const std::string& list) {
    try {
        return new win32_shell_dir(folder, list.data(), list.size());
    } catch (const std::bad_alloc&) {
        RecordError(AT("win32_shell_dir::NewDir"), FileErrors::kNotEnoughMemory);
        return nullptr;
    }
}

const void* win32_shell_dir::IdentifierList(const file_identifier* id) {
    // An identifier made by another kind of directory fails the cast. The data must also pass the
    // size-bounded check, because the list walks used afterwards look only for a terminator. The
    // returned pointer belongs to the identifier and must not be freed.
    const auto* the = dynamic_cast<const the_identifier*>(id);
    if (the == nullptr || the->GetData() == nullptr) return nullptr;
    if (shell_calls::BoundedListBytes(the->GetData(), the->GetDataSize()) == 0) return nullptr;
    return the->GetData();
}

si_file* win32_shell_dir::OpenI(const file_identifier*, bool) {
    // Files are not opened through the shell here; each of the three overloads records
    // kNotSupported.
    RecordError(AT("win32_shell_dir::OpenI"), FileErrors::kNotSupported);
    return nullptr;
}
si_file* win32_shell_dir::OpenI(const i_dir::iterator*, bool) {
    RecordError(AT("win32_shell_dir::OpenI"), FileErrors::kNotSupported);
    return nullptr;
}
si_file* win32_shell_dir::OpenI(const char16_t*, bool) {
    RecordError(AT("win32_shell_dir::OpenI"), FileErrors::kNotSupported);
    return nullptr;
}

i_dir* win32_shell_dir::OpenRelative(const void* list) {
    // Two bytes are just the terminator, so the list names this very folder. A second directory on
    // the same folder is returned without asking the shell to bind.
    if (shell_calls::ListBytes(list) == 2) {
        i_dir* dir = NewDir(m_folder, m_itemList);
        if (dir) ClearLastError();
        return dir;
    }
    IShellFolder* folder = nullptr;
    const HRESULT hr = shell_calls::BindToFolder(m_folder, list, &folder);
    if (FAILED(hr)) {
        SetError(
            MakeFileErrorFromHResult(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError, hr));
        return nullptr;
    }
    i_dir* dir = nullptr;
    try {
        // The given list is relative to this folder, so this folder's own items are put in front
        // to give the new directory an absolute list.
        dir = NewDir(folder, ListPrefix() + ListString(list));
    } catch (const std::bad_alloc&) {
        RecordError(AT("win32_shell_dir::OpenDir"), FileErrors::kNotEnoughMemory);
    }
    // Needed on success and failure alike: a new directory has its own reference, and without one
    // nobody else would drop this one.
    ReleaseGuarded(folder);
    // The error slot is cleared only on success, so that an error recorded by NewDir survives.
    if (dir) ClearLastError();
    return dir;
}

i_dir* win32_shell_dir::OpenDir(const file_identifier* id) {
    const void* list = IdentifierList(id);
    if (list == nullptr) {
        RecordError(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError);
        return nullptr;
    }
    return OpenRelative(list);
}

i_dir* win32_shell_dir::OpenDir(const i_dir::iterator* it) {
    const auto* own = dynamic_cast<const win32_shell_dir::iterator*>(it);
    // Besides the type, the iterator must be free of errors and stand on an item. That item is
    // bound relative to this folder, so the iterator should come from this directory.
    if (own == nullptr || !own->IsOk() || own->Item() == nullptr) {
        RecordError(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError);
        return nullptr;
    }
    return OpenRelative(own->Item());
}

// Parses a name in a folder, binds the result and wraps it. Pass relative as true only when the
// folder is this directory's own: the parsed list is then joined to this one's. A list parsed from
// the desktop is already absolute and is used as it is.
i_dir* win32_shell_dir::ParseAndOpen(IShellFolder* folder, const char16_t* name, bool relative) {
    void* parsed = nullptr;
    HRESULT hr = Parse(folder, name, &parsed);
    if (FAILED(hr)) {
        SetError(
            MakeFileErrorFromHResult(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError, hr));
        return nullptr;
    }
    IShellFolder* bound = nullptr;
    hr = shell_calls::BindToFolder(folder, parsed, &bound);
    if (FAILED(hr)) {
        shell_calls::FreeList(parsed);
        SetError(
            MakeFileErrorFromHResult(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError, hr));
        return nullptr;
    }
    i_dir* dir = nullptr;
    try {
        dir = NewDir(bound, relative ? ListPrefix() + ListString(parsed) : ListString(parsed));
    } catch (const std::bad_alloc&) {
        RecordError(AT("win32_shell_dir::OpenDir"), FileErrors::kNotEnoughMemory);
    }
    ReleaseGuarded(bound);
    // The list can be freed only now, after both the binding and the copy made by ListString have
    // used it.
    shell_calls::FreeList(parsed);
    if (dir) ClearLastError();
    return dir;
}

i_dir* win32_shell_dir::OpenDir(const char16_t* name) {
    if (name == nullptr) {
        RecordError(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError);
        return nullptr;
    }
    const std::u16string n(name);
    // A list of two bytes is empty, which marks the desktop. It has no parent, so ".." there opens
    // the desktop again.
    const bool desktop = m_itemList.size() <= 2;
    if (n == u"." || (n == u".." && desktop)) {
        i_dir* dir = NewDir(m_folder, m_itemList);
        if (dir) ClearLastError();
        return dir;
    }
    if (n == u"..") {
        // A failed parent lookup leaves its own error.
        i_dir* dir = GetParentDir(m_itemList.data());
        if (dir) ClearLastError();
        return dir;
    }
    const char16_t* path = GetPath();
    // Without a file-system path there is nothing to resolve the name against, so it is parsed
    // from the desktop and should be a full parsing name.
    if (path == nullptr || *path == 0) return ParseAndOpen(shell_calls::Desktop(), name, false);

    // A folder with a file-system path: the file system finds the folder,
    // the shell then parses where it lies.
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return nullptr;
    std::unique_ptr<i_dir> sub(self->OpenDir(name));
    if (!sub) {
        // The failure was recorded in the temporary directory and would be lost with it, so it is
        // moved to this one before returning.
        SetError(self->TakeLastError());
        return nullptr;
    }
    const char16_t* selfPath = self->GetPath();
    const char16_t* subPath = sub->GetPath();
    if (selfPath == nullptr || subPath == nullptr) {
        RecordError(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError);
        return nullptr;
    }
    std::u16string parse;
    // A relation of 1 means that the target lies beneath this folder. Parsing can then start at
    // this folder, and the new list continues its own.
    bool relative = self->GetRelation(sub.get()) == 1;
    if (relative) {
        // Cuts this folder's path off the front: "C:\Data\" and "C:\Data\Logs\" leave "Logs\", and
        // the loop below makes that "Logs". It relies on the sub path starting with this folder's
        // path.
        parse = subPath + Length(selfPath);
        while (!parse.empty() && IsSlash(parse.back())) parse.pop_back();
        // Nothing left after trimming means there is no name to parse in this folder, so the full
        // path is parsed from the desktop instead.
        relative = !parse.empty();
    }
    if (!relative) {
        parse = subPath;
        // A drive root keeps its backslash.
        while (parse.size() > 3 && IsSlash(parse.back())) parse.pop_back();
    }
    return ParseAndOpen(relative ? m_folder : shell_calls::Desktop(), parse.c_str(), relative);
}

i_dir* win32_shell_dir::OpenDirOfPath(const char16_t** path) {
    // The helper calls back into OpenDir, so the directory part of a path follows the same rules
    // for ".", ".." and virtual folders as a name given directly.
    return OpenDirectoryPart(path, [this](const char16_t* name) { return OpenDir(name); });
}

i_dir* win32_shell_dir::OpenSelf() {
    const char16_t* path = GetPath();
    if (path == nullptr || *path == 0) {
        // A virtual folder has no file-system directory.
        RecordError(AT("win32_shell_dir::OpenSelf"), FileErrors::kOpenError);
        return nullptr;
    }
    // Opens this folder's path through a temporary NT-path root. The caller owns the returned
    // directory.
    std::unique_ptr<winnt_dir> root(new winnt_dir(u"", token_holder()));
    i_dir* dir = root->OpenDir(path);
    // Taken over whether or not the open worked, so this directory's slot shows the outcome of the
    // file-system call.
    SetError(root->TakeLastError());
    return dir;
}

i_dir* win32_shell_dir::OpenFolderPath(int csidl) {
    char16_t buffer[kPathCapacity] = {};
    // The null token asks for the folders of the current user. The path found is opened through
    // OpenDir, so the result is again a shell directory.
    const HRESULT hr =
        SHGetFolderPathW(nullptr, csidl | kCsidlCreate, nullptr, SHGFP_TYPE_CURRENT, buffer);
    if (SUCCEEDED(hr)) {
        buffer[kPathCapacity - 1] = 0;
        return OpenDir(buffer);
    }
    // Only the common folder has a place that can be derived; a user's own
    // folder is never replaced by the common one.
    if (csidl != kCsidlCommonAppData) {
        SetError(MakeFileErrorFromHResult(AT("win32_shell_dir::OpenSpecialDir"),
                                          FileErrors::kOpenError, hr));
        return nullptr;
    }
    return OpenDerivedCommonAppData();
}

i_dir* win32_shell_dir::OpenDerivedCommonAppData() {
    // Each failure below records the same kOpenError. A Windows code is attached only when it is
    // not zero, so 0 marks failures the system has no code for, such as a path that is too long.
    const auto fail = [&](DWORD windowsError) -> i_dir* {
        Common::Error e = Common::Error::ErrorWithText(AT("win32_shell_dir::OpenSpecialDir"),
                                                       FileErrors::kOpenError,
                                                       FileErrors::Message(FileErrors::kOpenError));
        if (windowsError) e.AddWindowsError(static_cast<std::int32_t>(windowsError));
        SetError(std::move(e));
        return nullptr;
    };
    char16_t buffer[kPathCapacity + 1] = {};
    const DWORD n = ExpandEnvironmentStringsW(u"%USERPROFILE%", buffer, kPathCapacity);
    if (n == 0) return fail(GetLastError());
    // When the buffer is too small, the call returns the size it needs, so a result above the
    // capacity means the text is not usable.
    if (n > kPathCapacity) return fail(0);
    std::u16string path(buffer);

    // The profile's last component gives way to "All Users\".
    std::size_t at = std::u16string::npos;
    // Finds the start of the last component, ignoring a trailing backslash. In "C:\Users\me", at
    // becomes 3 and then 9, so cutting there leaves "C:\Users\". If the variable is undefined, the
    // text stays "%USERPROFILE%", which has no separator, and the next test fails.
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        if ((path[i] == u':' || IsSlash(path[i])) && !IsSlash(path[i + 1])) at = i + 1;
    if (at == std::u16string::npos) return fail(0);
    // The 11 is the ten characters of "All Users\" and a terminator.
    if (at + 11 > kPathCapacity) return fail(0);
    path.resize(at);
    path += u"All Users\\";

    // The folder's name in the shell's language.
    HMODULE strings = shell_calls::StringModule();
    HRSRC block =
        FindResourceExW(strings, RT_STRING, MAKEINTRESOURCEW(1), shell_calls::ShellLanguage());
    // If the shell's language has no such block, US English (0x409) is tried before giving up.
    if (block == nullptr) block = FindResourceExW(strings, RT_STRING, MAKEINTRESOURCEW(1), 0x409);
    if (block == nullptr) return fail(GetLastError());
    HGLOBAL loaded = LoadResource(strings, block);
    const auto* table = static_cast<const char16_t*>(loaded ? LockResource(loaded) : nullptr);
    // The resource size is in bytes. The walk below counts UTF-16 units and must stay within this
    // number.
    const std::size_t units = SizeofResource(strings, block) / sizeof(char16_t);
    if (table == nullptr) return fail(GetLastError());
    // A block holds 16 counted strings; the name is the fourth.
    std::size_t pos = 0;
    // Skips three strings, each a length unit followed by that many characters without a
    // terminator. With lengths 2, 0 and 5, pos goes 0, 3, 4, 10 and then stands on the fourth
    // string's length.
    for (int i = 0; i < 3 && pos < units; ++i) pos += 1 + table[pos];
    // Both the length unit and all the characters it announces must lie inside the block before
    // they are copied.
    if (pos >= units || pos + 1 + table[pos] > units) return fail(ERROR_RESOURCE_NAME_NOT_FOUND);
    path.append(table + pos + 1, table[pos]);
    if (path.size() >= kPathCapacity) return fail(0);

    i_dir* dir = OpenDir(path.c_str());
    if (dir) return dir;
    // The result is not checked, because the second open decides: it succeeds if the folder is
    // there by now, and otherwise leaves its own error.
    CreateDirectoryW(path.c_str(), nullptr);
    return OpenDir(path.c_str());
}

// Virtual places are parsed from the desktop by their class names, while data folders and the
// desktop directory are looked up by folder number and opened by path.
i_dir* win32_shell_dir::OpenSpecialDir(std::uint32_t kind) {
    switch (kind) {
        case EntryKind::kMachineRoot:
            return ParseAndOpen(shell_calls::Desktop(), kMyComputer, false);
        case EntryKind::kNetworkNeighbourhood: {
            i_dir* dir = ParseAndOpen(shell_calls::Desktop(), kNetwork, false);
            // The older class name is tried only when the first cannot be opened. Its outcome then
            // replaces the error left by the first attempt.
            return dir ? dir : ParseAndOpen(shell_calls::Desktop(), kNetworkOld, false);
        }
        case EntryKind::kUserDocuments:
            return ParseAndOpen(shell_calls::Desktop(), kMyDocuments, false);
        case EntryKind::kCommonAppData:
        case EntryKind::kCommonAppData2:
            return OpenFolderPath(kCsidlCommonAppData);
        case EntryKind::kUserAppData:
            return OpenFolderPath(kCsidlAppData);
        case EntryKind::kUserLocalAppData:
            return OpenFolderPath(kCsidlLocalAppData);
        case EntryKind::kUserDesktop:
            return OpenFolderPath(kCsidlDesktopDirectory);
        default:
            RecordError(AT("win32_shell_dir::OpenSpecialDir"), FileErrors::kNotSupported);
            return nullptr;
    }
}

i_dir::iterator* win32_shell_dir::GetIterator(const file_identifier* id) {
    const void* list = IdentifierList(id);
    if (list == nullptr) {
        RecordError(AT("win32_shell_dir::GetIterator"), FileErrors::kOpenError);
        return nullptr;
    }
    // The identifier may be old, so the iterator is told to check that its item can still be
    // queried; Adopt then turns a failed check into a null result.
    return Adopt(new (std::nothrow) iterator(m_folder, list, true),
                 AT("win32_shell_dir::GetIterator"), 0);
}

i_dir::iterator* win32_shell_dir::GetIterator(const char16_t* name) {
    if (name == nullptr) {
        RecordError(AT("win32_shell_dir::GetIterator"), FileErrors::kOpenError);
        return nullptr;
    }
    void* parsed = nullptr;
    const HRESULT hr = Parse(m_folder, name, &parsed);
    if (FAILED(hr)) {
        SetError(MakeFileErrorFromHResult(AT("win32_shell_dir::GetIterator"),
                                          FileErrors::kOpenError, hr));
        return nullptr;
    }
    // No check is asked for, since the parser has just accepted the name.
    iterator* it = new (std::nothrow) iterator(m_folder, parsed, false);
    // The iterator works on its own clone, so the parsed list can be freed at once, even when no
    // iterator was made.
    shell_calls::FreeList(parsed);
    return Adopt(it, AT("win32_shell_dir::GetIterator"), 0);
}

i_dir::iterator* win32_shell_dir::GetIterator() {
    // An empty folder gives an iterator already at its end.
    return Adopt(new (std::nothrow) normal_iterator(m_folder), AT("win32_shell_dir::GetIterator"),
                 FileErrors::kEndOfFile);
}

i_dir::iterator* win32_shell_dir::GetSelfIterator() {
    // The desktop has no parent to be listed in, so its iterator stands on the empty list within
    // the desktop folder itself.
    if (m_itemList.size() <= 2) {
        iterator* it = new (std::nothrow) iterator(m_folder, m_itemList.data(), false);
        if (!it) RecordError(AT("win32_shell_dir::GetSelfIterator"), FileErrors::kNotEnoughMemory);
        return it;
    }
    IShellFolder* parent = nullptr;
    std::string parentList;
    const void* last = nullptr;
    if (!BindToParent(m_itemList.data(), &parent, &parentList, &last)) return nullptr;
    // A folder seen as an item belongs to its parent: the iterator gets the parent folder and the
    // last item of this list, and clones that item.
    iterator* it = new (std::nothrow) iterator(parent, last, true);
    ReleaseGuarded(parent);
    return Adopt(it, AT("win32_shell_dir::GetSelfIterator"), 0);
}

// Takes over a new iterator and returns it or deletes it. An iterator with an error is returned
// only if its code equals allowed, and 0 allows none. Otherwise its error moves to this directory,
// because it would be deleted along with the iterator.
i_dir::iterator* win32_shell_dir::Adopt(iterator* it, const Common::ErrorLocation& location,
                                        std::uint32_t allowed) {
    if (it == nullptr) {
        RecordError(location, FileErrors::kNotEnoughMemory);
        return nullptr;
    }
    if (!it->IsOk() && (allowed == 0 || it->PeekLastError().GetCode() != allowed)) {
        SetError(it->TakeLastError());
        delete it;
        return nullptr;
    }
    ClearLastError();
    return it;
}

// Splits an absolute list into the bound parent folder, the parent's list and the last item. On
// success the caller must release the parent. The last item points into the given list, so that
// list must stay alive while it is used. An empty list gives the desktop as parent and the
// terminator as last item.
bool win32_shell_dir::BindToParent(const void* list, IShellFolder** parent, std::string* parentList,
                                   const void** last) {
    *parent = nullptr;
    std::size_t before = 0;
    *last = LastItem(list, &before);
    *parentList = std::string(static_cast<const char*>(list), before);
    // The bytes before the last item lack an end mark, so a zero size is added to make them a list
    // again.
    parentList->append(2, '\0');
    IShellFolder* desktop = shell_calls::Desktop();
    if (desktop == nullptr) {
        RecordError(AT("win32_shell_dir::BindToParent"), FileErrors::kOpenError);
        return false;
    }
    // An empty parent list is the desktop itself.
    const HRESULT hr = shell_calls::BindToFolder(desktop, parentList->data(), parent);
    if (FAILED(hr)) {
        SetError(MakeFileErrorFromHResult(AT("win32_shell_dir::BindToParent"),
                                          FileErrors::kOpenError, hr));
        return false;
    }
    return true;
}

// Works on any absolute list and not just this directory's own, which is why link targets and
// ResolveItemList come through here too.
win32_shell_dir* win32_shell_dir::GetParentDir(const void* list) {
    IShellFolder* parent = nullptr;
    std::string parentList;
    const void* last = nullptr;
    if (!BindToParent(list, &parent, &parentList, &last)) return nullptr;
    win32_shell_dir* dir = NewDir(parent, parentList);
    ReleaseGuarded(parent);
    return dir;
}

// The path comes from a link object's target, from the shell's path for the list, or from a UNC
// parsing name, in that order. The result is computed once and kept, even when empty, so a virtual
// folder is not asked again. Callers get an empty string for it, not null.
const char16_t* win32_shell_dir::GetPath() {
    if (m_pathKnown) return m_path.c_str();
    std::u16string path;
    IShellLinkW* linkW = nullptr;
    IShellLinkA* linkA = nullptr;
    // A folder object that is itself a link is asked for its target, so the path is that of the
    // folder it leads to. The ANSI interface is tried only when there is no wide one.
    if (m_folder && FAILED(QueryGuarded(m_folder, IID_IShellLinkW, &linkW)))
        QueryGuarded(m_folder, IID_IShellLinkA, &linkA);
    if (linkW || linkA) {
        path = LinkPath(linkW, linkA);
        ReleaseGuarded(linkW);
        ReleaseGuarded(linkA);
    } else {
        char16_t buffer[kPathCapacity] = {};
        if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(m_itemList.data()), buffer)) {
            buffer[kPathCapacity - 1] = 0;
            path = buffer;
        } else {
            // A network folder: its parsing name is its UNC path.
            IShellFolder* parent = nullptr;
            std::string parentList;
            const void* last = nullptr;
            // BindToParent may record an error, so the current one is set aside first.
            Common::Error kept = PeekLastError();
            if (BindToParent(m_itemList.data(), &parent, &parentList, &last)) {
                STRRET name{};
                if (SUCCEEDED(Guarded([&] {
                        return parent->GetDisplayNameOf(static_cast<PCUITEMID_CHILD>(last),
                                                        SHGDN_FORPARSING, &name);
                    }))) {
                    // The item is passed along because a STRRET can hold just an offset into the
                    // item it describes. The parent's list must therefore still be there.
                    std::u16string text = shell_calls::StrRetToString(&name, last);
                    if (text.size() >= 3 && text[0] == u'\\' && text[1] == u'\\') path = text;
                }
                ReleaseGuarded(parent);
            }
            // Working out the path is no operation of its own: the slot
            // keeps what it held.
            SetError(std::move(kept));
        }
    }
    // A closing backslash is guaranteed for every path, so "\\srv\pub" becomes "\\srv\pub\".
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    const bool unc = path.size() > 2 && path[0] == u'\\' && path[1] == u'\\';
    // Only UNC and drive paths are kept; other text, such as a class name in "::{...}" form, is
    // cleared and counts as no path.
    if (unc || IsDrivePath(path.c_str(), path.size()))
        path.push_back(u'\0');  // the text then ends with two NULs
    else
        path.clear();
    m_path = std::move(path);
    m_pathKnown = true;
    return m_path.c_str();
}

int win32_shell_dir::GetRelation(i_dir* other) {
    // Answers 0 for the same folder, 1 when the other lies beneath this one at any depth, and 2
    // for everything else, including a directory that has no item list.
    if (other == nullptr) return 2;
    const void* list = other->GetItemIdList(nullptr, false);
    if (list == nullptr) return 2;
    if (shell_calls::ListsEqual(m_itemList.data(), list)) return 0;
    const std::size_t mine = ItemCount(m_itemList.data());
    if (ItemCount(list) <= mine) return 2;
    // The other list is cut to this one's length and compared. With two items here and three
    // there, equal first two items mean that it lies beneath.
    const std::string head = Prefix(list, mine);
    return shell_calls::ListsEqual(m_itemList.data(), head.data()) ? 1 : 2;
}

int win32_shell_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    const void* la = IdentifierList(a);
    const void* lb = IdentifierList(b);
    // Identifiers without a usable list sort before those with one, and two such identifiers count
    // as equal.
    if (la == nullptr || lb == nullptr) return (la != nullptr) - (lb != nullptr);
    const HRESULT hr = Guarded([&] {
        return m_folder->CompareIDs(0, static_cast<PCUIDLIST_RELATIVE>(la),
                                    static_cast<PCUIDLIST_RELATIVE>(lb));
    });
    // CompareIDs puts its answer in the low 16 bits as a signed number, so 0xFFFF has to become -1
    // and not 65535.
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(hr) & 0xFFFFu);
}

std::uint32_t win32_shell_dir::GetDriveKind() {
    std::unique_ptr<i_dir> self(OpenSelf());
    // A virtual folder has no drive. The caller gets kUnknownDrive, and the error from OpenSelf
    // stays in the slot.
    if (!self) return EntryKind::kUnknownDrive;
    return self->GetDriveKind();
}

void win32_shell_dir::GetDriveSize(std::uint64_t* total, std::uint64_t* free,
                                   std::uint64_t* available) {
    // The results are zeroed before anything can fail, so a caller who ignores the error reads
    // zeros. Each pointer may be null.
    if (total) *total = 0;
    if (free) *free = 0;
    if (available) *available = 0;
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return;
    self->GetDriveSize(total, free, available);
    SetError(self->TakeLastError());
}

i_dir::result_pair win32_shell_dir::ResolveSymLinks(const file_identifier* id) {
    return ResolveSymLinks(id, 0);
}

i_dir::result_pair win32_shell_dir::ResolveSymLinks(const file_identifier* id,
                                                    std::uint32_t flags) {
    const void* item = IdentifierList(id);
    // An identifier that is unusable, is not a link or yields no target is left to the base class,
    // here and further down.
    if (item == nullptr) return i_dir::ResolveSymLinks(id);
    const auto child = static_cast<PCUITEMID_CHILD>(item);
    // The value goes both ways: the bits set here are the question, and the call overwrites them
    // with the answer.
    ULONG attributes = kAttrLink;
    if (FAILED(Guarded([&] { return m_folder->GetAttributesOf(1, &child, &attributes); })) ||
        !(attributes & kAttrLink))
        return i_dir::ResolveSymLinks(id);

    // The link object: from the folder, else the link class loaded from the
    // link's file; the wide interface first.
    std::u16string parsingName;
    bool nameKnown = false;
    // Loads a fresh link object from the item's file. The parsing name is fetched once and kept,
    // because the wide and the ANSI attempt may both need it.
    const auto loadFromFile = [&](IUnknown* link) {
        if (!nameKnown) {
            STRRET name{};
            if (SUCCEEDED(Guarded(
                    [&] { return m_folder->GetDisplayNameOf(child, SHGDN_FORPARSING, &name); })))
                parsingName = shell_calls::StrRetToString(&name, item);
            nameKnown = true;
        }
        IPersistFile* file = nullptr;
        if (parsingName.empty() || FAILED(QueryGuarded(link, IID_IPersistFile, &file)))
            return false;
        const HRESULT hr = Guarded([&] { return file->Load(parsingName.c_str(), kStgmRead); });
        ReleaseGuarded(file);
        return SUCCEEDED(hr);
    };
    const auto obtain = [&](const IID& iid, void** out) {
        *out = nullptr;
        HRESULT hr =
            Guarded([&] { return m_folder->GetUIObjectOf(nullptr, 1, &child, iid, nullptr, out); });
        if (SUCCEEDED(hr) && *out) return true;
        *out = nullptr;
        hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, iid, out);
        if (FAILED(hr) || *out == nullptr) {
            *out = nullptr;
            return false;
        }
        // Every COM interface begins with the methods of IUnknown, so the pointer can be used as
        // one whichever link interface was asked for.
        auto* unknown = static_cast<IUnknown*>(*out);
        if (loadFromFile(unknown)) return true;
        // This clears just the local copy, so the caller's pointer is reset separately on the next
        // line.
        ReleaseGuarded(unknown);
        *out = nullptr;
        return false;
    };
    IShellLinkW* linkW = nullptr;
    IShellLinkA* linkA = nullptr;
    // The ANSI interface is asked for only after the wide one has failed, so at most one of the
    // two pointers is set from here on.
    if (!obtain(IID_IShellLinkW, reinterpret_cast<void**>(&linkW)))
        obtain(IID_IShellLinkA, reinterpret_cast<void**>(&linkA));
    if (!linkW && !linkA) return i_dir::ResolveSymLinks(id);

    PIDLIST_ABSOLUTE target = nullptr;
    const auto storedList = [&] {
        // The return code is not looked at: success shows in target, which stays null when no list
        // was delivered.
        Guarded([&] { return linkW ? linkW->GetIDList(&target) : linkA->GetIDList(&target); });
    };
    // Bit 0 asks the shell to look for the target where it is now and to build a new list from the
    // path it finds. If any step of that fails, the list stored in the link is used, as it is
    // without the bit.
    if (flags & 1) {
        const HRESULT resolved = Guarded(
            [&] { return linkW ? linkW->Resolve(nullptr, 0) : linkA->Resolve(nullptr, 0); });
        if (SUCCEEDED(resolved)) {
            const std::u16string path = LinkPath(linkW, linkA);
            void* parsed = nullptr;
            if (!path.empty() && SUCCEEDED(Parse(shell_calls::Desktop(), path.c_str(), &parsed)))
                target = static_cast<PIDLIST_ABSOLUTE>(parsed);
        }
        if (target == nullptr) storedList();
    } else {
        storedList();
    }
    ReleaseGuarded(linkW);
    ReleaseGuarded(linkA);
    if (target == nullptr) return i_dir::ResolveSymLinks(id);

    result_pair result{nullptr, nullptr};
    // The result is a pair: the directory that holds the target and an identifier for the target
    // within it. If the parent cannot be bound, both stay null and BindToParent has recorded the
    // error.
    win32_shell_dir* dir = GetParentDir(target);
    if (dir) {
        std::size_t before = 0;
        const unsigned char* last = LastItem(target, &before);
        std::uint16_t cb;
        std::memcpy(&cb, last, 2);
        try {
            // The size covers the last item and the two-byte terminator after it, so the
            // identifier is a complete list of one item: an item of 20 bytes gives 22.
            result = {dir, new the_identifier(u"", last, static_cast<std::size_t>(cb) + 2)};
            ClearLastError();
        } catch (const std::bad_alloc&) {
            delete dir;
            RecordError(AT("win32_shell_dir::ResolveSymLinks"), FileErrors::kNotEnoughMemory);
        }
    }
    shell_calls::FreeList(target);
    return result;
}

void* win32_shell_dir::GetItemIdList(const file_identifier* id, bool raw) {
    // Without an identifier the answer is this folder's own absolute list, but raw asks for an
    // item's list as stored, and there is no item then.
    if (id == nullptr) return raw ? nullptr : m_itemList.data();
    const void* list = IdentifierList(id);
    if (list == nullptr) return nullptr;
    if (raw) return const_cast<void*>(list);
    try {
        // The pointer returned leads into this buffer, so the caller must not free it, and it
        // holds only until the next call here or to MakeIdentifier overwrites the buffer.
        m_scratch = ListPrefix() + ListString(list);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return m_scratch.data();
}

i_dir::result_pair win32_shell_dir::ResolveItemList(const void* itemList) {
    if (itemList == nullptr) return {nullptr, nullptr};
    // Splits an absolute list in the same way as a resolved link: the parent directory, and an
    // identifier holding just the last item with its terminator.
    win32_shell_dir* dir = GetParentDir(itemList);
    if (dir == nullptr) return {nullptr, nullptr};
    std::size_t before = 0;
    const unsigned char* last = LastItem(itemList, &before);
    std::uint16_t cb;
    std::memcpy(&cb, last, 2);
    try {
        return {dir, new the_identifier(u"", last, static_cast<std::size_t>(cb) + 2)};
    } catch (const std::bad_alloc&) {
        delete dir;
        RecordError(AT("win32_shell_dir::ResolvePath"), FileErrors::kNotEnoughMemory);
        return {nullptr, nullptr};
    }
}

file_identifier* win32_shell_dir::MakeIdentifier(const void* itemList, bool asGiven) {
    if (itemList == nullptr) return nullptr;
    try {
        // A list taken as given goes in unchanged; otherwise it is relative to this folder and
        // gets this folder's items in front.
        m_scratch = asGiven ? ListString(itemList) : ListPrefix() + ListString(itemList);
        return new the_identifier(u"", m_scratch.data(), m_scratch.size());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void win32_shell_dir::IOCTL(ioctl_request* request) {
    if (request && request->code == kGSYP) {
        // The request receives a pointer into this directory's cached path, so it must not be used
        // after the directory is gone. A folder without a path yields an empty string, which is
        // not treated as an error.
        reinterpret_cast<ioctl_gsyp*>(request)->path = GetPath();
        ClearLastError();
        return;
    }
    if (request && request->code == kSPWD) {
        std::unique_ptr<i_dir> self(OpenSelf());
        // A request with user set does not need this folder's path, so a virtual folder falls back
        // to a plain NT-path root. Without it, the error from OpenSelf stands.
        if (!self && reinterpret_cast<ioctl_spwd*>(request)->user)
            self.reset(new (std::nothrow) winnt_dir(u"", token_holder()));
        if (!self) return;
        self->IOCTL(request);
        SetError(self->TakeLastError());
        return;
    }
    i_dir::IOCTL(request);
}

// ---------------------------------------------------------------------------

win32_shell_dir::iterator::iterator(IShellFolder* folder, const void* item, bool check)
    : m_folder(folder) {
    if (m_folder) Guarded([&] { return static_cast<HRESULT>(m_folder->AddRef()); });
    // A null item is how normal_iterator starts: it has no item until its first Next.
    if (item == nullptr) return;
    m_item = shell_calls::CloneList(item);
    if (m_item == nullptr) {
        RecordError(AT("win32_shell_dir::iterator::iterator"), FileErrors::kNotEnoughMemory);
        return;
    }
    // Has to come before GetKind, which works from the attributes fetched here. Its failure
    // matters only when a check was asked for.
    const HRESULT first = Ask(kFirstQuery);
    if (!check) return;
    if (FAILED(first)) {
        SetError(MakeFileErrorFromHResult(AT("win32_shell_dir::iterator::iterator"),
                                          FileErrors::kOpenError, first));
        return;
    }
    switch (GetKind()) {
        case EntryKind::kRemovableDrive:
        case EntryKind::kRemoteDrive:
        case EntryKind::kCdRomDrive:
        case EntryKind::kUnknownDrive:
            // Validating these would wait for a medium or the network.
            return;
        default:
            break;
    }
    const HRESULT second = Ask(kValidatingQuery);
    if (FAILED(second)) {
        // An item that fails validation must not keep the bits gathered by the first query.
        m_attributes = 0;
        SetError(MakeFileErrorFromHResult(AT("win32_shell_dir::iterator::iterator"),
                                          FileErrors::kOpenError, second));
    }
}

win32_shell_dir::iterator::~iterator() {
    shell_calls::FreeList(m_item);
    ReleaseGuarded(m_folder2);
    ReleaseGuarded(m_folder);
}

HRESULT win32_shell_dir::iterator::Ask(ULONG mask) {
    if (m_folder == nullptr || m_item == nullptr) return E_POINTER;
    const auto child = static_cast<PCUITEMID_CHILD>(m_item);
    ULONG answer = mask;
    const HRESULT hr = Guarded([&] { return m_folder->GetAttributesOf(1, &child, &answer); });
    if (FAILED(hr)) answer = 0;
    // Replaces only the bits that were asked about, so a later question leaves the earlier answers
    // alone. On failure those bits become 0 but still count as asked, so GetLocationKind does not
    // repeat the question.
    m_attributes = (m_attributes & ~mask) | (answer & mask);
    m_asked |= mask;
    return hr;
}

// Takes ownership of the item and drops everything cached about the previous one; a new cached
// field must be reset here as well. m_folder2 is kept because the folder stays the same.
void win32_shell_dir::iterator::Replace(void* item) {
    shell_calls::FreeList(m_item);
    m_item = item;
    m_kind = 0;
    m_name.clear();
    m_nameKnown = false;
    m_displayName.clear();
    m_displayNameKnown = false;
    m_attributes = 0;
    m_asked = 0;
    m_findDataKnown = false;
    m_findData = WIN32_FIND_DATAW{};
    Ask(kFirstQuery);
}

// This iterator stands for one item and cannot move on; normal_iterator overrides the method.
void win32_shell_dir::iterator::Next() {
    RecordError(AT("win32_shell_dir::iterator::Next"), FileErrors::kNotSupported);
}

file_identifier* win32_shell_dir::iterator::GetIdentifier() {
    if (!Current()) return nullptr;
    try {
        return new the_identifier(u"", m_item, shell_calls::ListBytes(m_item));
    } catch (const std::bad_alloc&) {
        RecordError(AT("win32_shell_dir::iterator::GetIdentifier"), FileErrors::kNotEnoughMemory);
        return nullptr;
    }
}

const std::u16string& win32_shell_dir::iterator::DisplayNameOf(SHGDNF flags, std::u16string& cache,
                                                               bool& known) {
    if (!known) {
        STRRET name{};
        const auto child = static_cast<PCUITEMID_CHILD>(m_item);
        if (SUCCEEDED(Guarded([&] { return m_folder->GetDisplayNameOf(child, flags, &name); })))
            cache = shell_calls::StrRetToString(&name, m_item);
        // Set even after a failure, so the shell is asked once per item and an unavailable name
        // stays empty.
        known = true;
    }
    return cache;
}

const char16_t* win32_shell_dir::iterator::GetName() {
    if (!Current()) return nullptr;
    // The parsing name and the display name can differ for the same item, so each form has its own
    // cache.
    return DisplayNameOf(kNameInFolderForParsing, m_name, m_nameKnown).c_str();
}

const char16_t* win32_shell_dir::iterator::GetDisplayName() {
    if (!Current()) return nullptr;
    return DisplayNameOf(SHGDN_INFOLDER, m_displayName, m_displayNameKnown).c_str();
}

std::uint32_t win32_shell_dir::iterator::GetKind() {
    if (!Current()) return EntryKind::kUnknownDrive;
    // Zero means not worked out yet; Replace puts it back for each new item.
    if (m_kind == 0) {
        const ULONG attributes = m_attributes;
        // Files and links need no name to be told apart.
        std::u16string name;
        // The second GetName call is answered from the cache. A missing name is taken as empty,
        // which matches none of the special names in KindOf.
        if (attributes & kAttrFolder) name = GetName() ? GetName() : u"";
        m_kind = KindOf(attributes, name);
    }
    return m_kind;
}

void win32_shell_dir::iterator::FetchFindData() {
    if (m_findDataKnown) return;
    // Marked as known before the work starts, so a folder that cannot answer is not asked again
    // for this item. The zeroed data then serves as the answer.
    m_findDataKnown = true;
    if (m_folder2 == nullptr && FAILED(QueryGuarded(m_folder, IID_IShellFolder2, &m_folder2)))
        return;
    if (m_folder2 == nullptr) return;
    const auto child = static_cast<PCUITEMID_CHILD>(m_item);
    VARIANT value;
    VariantInit(&value);
    const SHCOLUMNID findData{FMTID_ShellDetails, PID_FINDDATA};
    HRESULT hr = Guarded([&] { return m_folder2->GetDetailsEx(child, &findData, &value); });
    // Without find data the storage size is not asked for either, and the size stays 0.
    if (FAILED(hr)) return;
    if (SUCCEEDED(VariantChangeType(&value, &value, 0, VT_ARRAY | VT_UI1)) && value.parray) {
        void* data = nullptr;
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(value.parray, 1, &lower);
        SafeArrayGetUBound(value.parray, 1, &upper);
        // Array bounds are inclusive: 0 to 591 makes 592 bytes. The starting values 0 and -1 give
        // a count of 0 if the bounds cannot be read.
        const LONG count = upper - lower + 1;
        if (count > 0 && SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
            // A shorter array fills just the front and leaves the rest zero, and a longer one is
            // cut at the end of the structure.
            std::memcpy(&m_findData, data,
                        std::min<std::size_t>(static_cast<std::size_t>(count), kFindDataBytes));
            SafeArrayUnaccessData(value.parray);
        }
    }
    // The variant is used again for the second question, so whatever the first answer holds must
    // be freed first.
    VariantClear(&value);

    // The storage size, when the folder gives one, is the better size.
    const SHCOLUMNID storageSize{FMTID_Storage, PID_STG_SIZE};
    VariantInit(&value);
    hr = Guarded([&] { return m_folder2->GetDetailsEx(child, &storageSize, &value); });
    // The size is converted to text and read back digit by digit, so values beyond 32 bits
    // survive.
    if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR)) &&
        value.bstrVal) {
        std::uint64_t size = 0;
        bool digits = value.bstrVal[0] != 0;
        for (const char16_t* p = value.bstrVal; *p && digits; ++p) {
            // A character below '0' turns into a huge unsigned number, so the single test against
            // 9 catches both sides.
            const unsigned d = static_cast<unsigned>(*p - u'0');
            // The limit is tested before multiplying, so size * 10 + d cannot wrap. Text that is
            // too large or not all digits is ignored as a whole.
            if (d > 9 || size > (UINT64_MAX - d) / 10)
                digits = false;
            else
                size = size * 10 + d;
        }
        // A size of 0 is not taken over, so the one from the find data stays.
        if (digits && size != 0) {
            // Split into the two halves that GetSize joins again: 0x140000000 is stored as high 1
            // and low 0x40000000.
            m_findData.nFileSizeHigh = static_cast<DWORD>(size >> 32);
            m_findData.nFileSizeLow = static_cast<DWORD>(size);
        }
    }
    VariantClear(&value);
}

std::uint64_t win32_shell_dir::iterator::GetSize() {
    if (!Current()) return 0;
    FetchFindData();
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(m_findData.nFileSizeHigh) << 32) | m_findData.nFileSizeLow;
}

std::int64_t win32_shell_dir::iterator::Time(const FILETIME& t) {
    // FILETIME stores its 64-bit count in two halves. They are joined as unsigned, so the low half
    // cannot spread a sign into the high one.
    return FileTimeToUnixMs(static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

std::int64_t win32_shell_dir::iterator::GetLastWriteTime() {
    if (!Current()) return 0;
    FetchFindData();
    return Time(m_findData.ftLastWriteTime);
}

std::int64_t win32_shell_dir::iterator::GetCreationTime() {
    if (!Current()) return 0;
    FetchFindData();
    return Time(m_findData.ftCreationTime);
}

std::int64_t win32_shell_dir::iterator::GetLastAccessTime() {
    if (!Current()) return 0;
    FetchFindData();
    return Time(m_findData.ftLastAccessTime);
}

std::uint32_t win32_shell_dir::iterator::GetAttributes() {
    // All bits set is the value Windows uses for invalid attributes. It differs from the 0
    // returned for an item whose find data could not be had.
    if (!Current()) return 0xFFFFFFFFu;
    FetchFindData();
    return m_findData.dwFileAttributes;
}

bool win32_shell_dir::iterator::IsHidden() {
    // Uses the shell's hidden bit from the first query, so no find data has to be fetched.
    return Current() && (m_attributes & kAttrHidden) != 0;
}

std::uint32_t win32_shell_dir::iterator::GetLocationKind() {
    if (!Current()) return 1;
    if (GetKind() == EntryKind::kFile) return 0;
    // The subfolder bit is not part of the first query; it is asked for once, when somebody needs
    // it. The answer is 0 for a file, 2 with subfolders and 1 otherwise.
    if (!(m_asked & kAttrHasSubFolder)) Ask(kAttrHasSubFolder);
    return (m_attributes & kAttrHasSubFolder) ? 2 : 1;
}

// ---------------------------------------------------------------------------

win32_shell_dir::normal_iterator::normal_iterator(IShellFolder* folder)
    : iterator(folder, nullptr, false) {
    const HRESULT hr = shell_calls::EnumFolder(folder, kEnumFlags, &m_enum);
    if (FAILED(hr)) {
        SetError(MakeFileErrorFromHResult(AT("win32_shell_dir::normal_iterator::normal_iterator"),
                                          FileErrors::kOpenError, hr));
        return;
    }
    // Moves to the first item, so a new iterator is ready for use. In an empty folder this records
    // kEndOfFile, the one error that GetIterator lets pass.
    Next();
}

win32_shell_dir::normal_iterator::~normal_iterator() {
    ReleaseGuarded(m_enum);
}

void win32_shell_dir::normal_iterator::Next() {
    // Once the end or an error is recorded, further calls do nothing and the error stays as it
    // was.
    if (!IsOk() || m_enum == nullptr) return;
    for (;;) {
        PITEMID_CHILD item = nullptr;
        ULONG fetched = 0;
        HRESULT hr = Guarded([&] { return m_enum->Next(1, &item, &fetched); });
        // Success without an item breaks the enumerator's contract. It becomes a failure here, so
        // it is reported as kReadError and not as the end.
        if (hr == S_OK && item == nullptr) hr = E_POINTER;
        if (hr != S_OK) {
            if (item) shell_calls::FreeList(item);
            // A plain S_FALSE is the normal end of the enumeration and gives kEndOfFile; only real
            // failures give kReadError.
            SetError(MakeFileErrorFromHResult(
                AT("win32_shell_dir::normal_iterator::Next"),
                FAILED(hr) ? FileErrors::kReadError : FileErrors::kEndOfFile, hr));
            return;
        }
        // The item now belongs to the iterator, and its attributes have been fetched for the test
        // below. An item that is passed over is freed by the next Replace or by the destructor.
        Replace(item);
        // Virtual items (the Control Panel and the like) are not listed.
        if (ShellAttributes() & (kAttrFileSystem | kAttrFileSystemAncestor)) return;
    }
}
