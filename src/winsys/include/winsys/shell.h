// The special folders of the stand-in (shfolder/shell32): each folder id
// maps to a folder of the machine, made on request.
#pragma once

#include "winsys/base.h"
#include "winsys/com.h"
#include "winsys/file.h"

struct HWND__;
typedef HWND__* HWND;

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS 0x0005
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_SYSTEMX86 0x0029
#define CSIDL_PROGRAM_FILESX86 0x002A
#define CSIDL_PROGRAM_FILES_COMMON 0x002B
#define CSIDL_PROGRAM_FILES_COMMONX86 0x002C
#define CSIDL_COMMON_DOCUMENTS 0x002E
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

#define KF_FLAG_CREATE 0x00008000u
#define KF_FLAG_DONT_VERIFY 0x00004000u

typedef GUID KNOWNFOLDERID;
typedef const GUID& REFKNOWNFOLDERID;

inline constexpr KNOWNFOLDERID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
inline constexpr KNOWNFOLDERID FOLDERID_Windows = {
    0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
inline constexpr KNOWNFOLDERID FOLDERID_System = {
    0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFiles = {
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFilesX86 = {
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};

// The folder of `csidl` (with CSIDL_FLAG_CREATE made when missing) into a
// buffer of MAX_PATH characters. S_OK; E_INVALIDARG for an unknown id;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing folder without
// the create flag (or with CSIDL_FLAG_DONT_VERIFY the path anyway, S_OK).
// Folders: the user's profile C:\Users\<user> (Desktop, Documents,
// AppData\Roaming, AppData\Local), C:\ProgramData (its Start Menu\Programs
// for CSIDL_COMMON_PROGRAMS), C:\Users\Public,
// C:\Windows, System32 (SysWOW64 for the x86 ids on 64-bit Windows) and
// the program folders as the process's bitness sees them.
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
// The same path in the machine's ANSI code page, into MAX_PATH bytes (the
// buffer holds an empty string on failure).
HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);
// The path in a buffer from CoTaskMemAlloc (free it with CoTaskMemFree).
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken,
                                    PWSTR* ppszPath);

// Item identifier lists. An absolute list names a shell item from the
// desktop: a run of items, each a 16-bit byte count (counting itself) and
// that many bytes less two, closed by an item whose count is 0. The desktop
// is the empty list (the terminator alone). A drive path is My Computer,
// the drive, then one item per component: "C:\a\b" is
// [My Computer][C:\][a][b]; a desktop item is one item below the desktop.
// Every item of the stand-in is its count, a type byte, one more byte and
// the payload:
//   0x1F  a virtual folder: the sort order (My Documents 0x48, My Computer
//         0x50, Network 0x58, Control Panel 0x70), its 16-byte CLSID
//         (cb 20)
//   0x2F  a drive: 0, "C:\" as UTF-16 with upper-case letter (cb 10)
//   0x31  a folder, 0x32 a file: 0, the name as UTF-16 without terminator
//         (1 to 255 characters, none of \ / : * ? " < > | nor "." or "..")
#pragma pack(push, 1)
typedef struct _SHITEMID {
    USHORT cb;
    BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
    SHITEMID mkid;
} ITEMIDLIST;
#pragma pack(pop)
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCUIDLIST_RELATIVE;
typedef ULONG SFGAOF;
struct IBindCtx;

// The desktop's ParseDisplayName of the name (see IShellFolder below): a
// full drive path ("C:\dir\name", '/' accepted, a trailing separator
// ignored; the bare drive "C:\" is its root), "::{class id}[\rest]" or the
// name of an item of the desktop folder. S_OK and a list from CoTaskMemAlloc
// in *ppidl, *psfgaoOut the attributes of `sfgaoIn` the item has; failures
// leave *ppidl null and *psfgaoOut 0.
HRESULT WINAPI SHParseDisplayName(PCWSTR pszName, IBindCtx* pbc, PIDLIST_ABSOLUTE* ppidl,
                                  SFGAOF sfgaoIn, SFGAOF* psfgaoOut);
// SHParseDisplayName of the path, or null (the last error set).
PIDLIST_ABSOLUTE WINAPI ILCreateFromPathW(PCWSTR pszPath);
// The file-system path of a list into a buffer of MAX_PATH characters
// ("C:\dir\name"; the desktop list gives the desktop folder, My Documents
// the Documents folder); FALSE with an empty buffer for a null or malformed
// list, a virtual folder without path (My Computer, Network, the Control
// Panel) or a path that is too long.
BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);
// Frees a list (null is allowed).
void WINAPI ILFree(PIDLIST_ABSOLUTE pidl);
// A copy of the list from CoTaskMemAlloc; null for null or no memory.
PIDLIST_ABSOLUTE WINAPI ILClone(PCUIDLIST_RELATIVE pidl);
// Whether two absolute lists name the same item (names compared without
// regard to letter case). Exported by ordinal only (shell32 #21).
BOOL WINAPI ILIsEqual(PCIDLIST_ABSOLUTE pidl1, PCIDLIST_ABSOLUTE pidl2);

// The list of a full drive path whether or not the item exists: only the
// last item's kind is looked up (a missing item is taken for a file), names
// keep the caller's spelling. Null for a path that is no full drive path or
// holds a name no item may carry.
PIDLIST_ABSOLUTE WINAPI SHSimpleIDListFromPath(PCWSTR pszPath);

// --- The folder dialog -----------------------------------------------------
#define BIF_RETURNONLYFSDIRS 0x00000001u
#define BIF_DONTGOBELOWDOMAIN 0x00000002u
#define BIF_EDITBOX 0x00000010u
#define BIF_NEWDIALOGSTYLE 0x00000040u
#define BIF_USENEWUI (BIF_NEWDIALOGSTYLE | BIF_EDITBOX)
#define BIF_BROWSEINCLUDEFILES 0x00004000u

#define BFFM_INITIALIZED 1
#define BFFM_SELCHANGED 2

typedef int(CALLBACK* BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);
typedef struct _browseinfoW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName;  // MAX_PATH characters, or null
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
} BROWSEINFOW, *PBROWSEINFOW, *LPBROWSEINFOW;

// The modal folder dialog. The stand-in answers with the next scripted
// answer (winsys/testing_ui.h): a picked folder gives its list from
// CoTaskMemAlloc (free it with ILFree or CoTaskMemFree) and, when
// pszDisplayName is set, the folder's display name (its last component, or
// "C:\" for a drive root) in it, truncated to MAX_PATH characters. Null when
// the user cancels (also without a scripted answer) and when the answer is
// no existing folder: a file is taken only with BIF_BROWSEINCLUDEFILES and
// never with BIF_RETURNONLYFSDIRS. With a callback, it gets
// BFFM_INITIALIZED and then BFFM_SELCHANGED with the picked list before the
// dialog closes. A null lpbi gives null and ERROR_INVALID_PARAMETER.
PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(LPBROWSEINFOW lpbi);

// --- The shell namespace over COM --------------------------------------------
// The stand-in's namespace: the desktop holds My Computer
// ("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), My Documents
// ("::{450D8FBA-AD25-11D0-98A8-0800361B1103}"), Network
// ("::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}", also parsed from
// "::{208D2C60-3AEA-1069-A2D7-08002B30309D}"), the Control Panel
// ("::{21EC2020-3AEA-1069-A2DD-08002B30309D}", a virtual folder with no
// items) and the items of the user's desktop folder. My Computer holds the
// drives of the machine, the drives the folders and files of the file
// system; My Documents is the file-system folder over the Documents folder.
// Network holds nothing. All file access goes through the file API, so
// nothing outside the machine is reached.
// Attributes: file-system items SFGAO_FILESYSTEM, folders also
// SFGAO_FOLDER | SFGAO_FILESYSANCESTOR and SFGAO_HASSUBFOLDER when they
// have a sub-folder (looked for only when asked), SFGAO_HIDDEN for hidden
// ones; drives FOLDER | FILESYSTEM | FILESYSANCESTOR | HASSUBFOLDER (and
// SFGAO_REMOVABLE for removable and CD-ROM drives); My Computer FOLDER |
// FILESYSANCESTOR | HASSUBFOLDER; Network FOLDER | FILESYSANCESTOR; My
// Documents FOLDER | FILESYSTEM | FILESYSANCESTOR; the Control Panel FOLDER
// alone. No item is a link. SFGAO_VALIDATE re-checks that the item exists
// (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) otherwise).
// Names (GetDisplayNameOf): SHGDN_INFOLDER | SHGDN_FORPARSING gives a file's
// name, a drive's "C:\", a virtual folder's "::{CLSID}" (upper case);
// SHGDN_FORPARSING the full path ("C:\a\b", "C:\", "::{CLSID}");
// SHGDN_NORMAL and SHGDN_INFOLDER the display name (the file name, "Local
// Disk (C:)" or "<label> (C:)", "My Computer", "Documents", "Network",
// "Control Panel"), always as STRRET_WSTR from the task allocator.
// BindToObject and EnumObjects fail with CO_E_NOTINITIALIZED on a thread
// without COM; the other methods work without it. Methods not described
// here return E_NOTIMPL; GetUIObjectOf E_NOINTERFACE.
typedef ITEMIDLIST* PIDLIST_RELATIVE;
typedef ITEMIDLIST* PITEMID_CHILD;
typedef const ITEMIDLIST* PCUITEMID_CHILD;
typedef const ITEMIDLIST* const* PCUITEMID_CHILD_ARRAY;
typedef DWORD SHCONTF;
typedef DWORD SHGDNF;

#define SFGAO_CANCOPY 0x00000001u
#define SFGAO_CANMOVE 0x00000002u
#define SFGAO_CANLINK 0x00000004u
#define SFGAO_STORAGE 0x00000008u
#define SFGAO_CANRENAME 0x00000010u
#define SFGAO_CANDELETE 0x00000020u
#define SFGAO_HASPROPSHEET 0x00000040u
#define SFGAO_LINK 0x00010000u
#define SFGAO_SHARE 0x00020000u
#define SFGAO_READONLY 0x00040000u
#define SFGAO_HIDDEN 0x00080000u
#define SFGAO_STREAM 0x00400000u
#define SFGAO_STORAGEANCESTOR 0x00800000u
#define SFGAO_VALIDATE 0x01000000u
#define SFGAO_REMOVABLE 0x02000000u
#define SFGAO_COMPRESSED 0x04000000u
#define SFGAO_BROWSABLE 0x08000000u
#define SFGAO_FILESYSANCESTOR 0x10000000u
#define SFGAO_FOLDER 0x20000000u
#define SFGAO_FILESYSTEM 0x40000000u
#define SFGAO_HASSUBFOLDER 0x80000000u

#define SHCONTF_FOLDERS 0x0020u
#define SHCONTF_NONFOLDERS 0x0040u
#define SHCONTF_INCLUDEHIDDEN 0x0080u

#define SHGDN_NORMAL 0x0000u
#define SHGDN_INFOLDER 0x0001u
#define SHGDN_FOREDITING 0x1000u
#define SHGDN_FORADDRESSBAR 0x4000u
#define SHGDN_FORPARSING 0x8000u

#define STRRET_WSTR 0x0000u
#define STRRET_OFFSET 0x0001u
#define STRRET_CSTR 0x0002u

typedef struct _STRRET {
    UINT uType;
    union {
        LPWSTR pOleStr;  // from the shell allocator
        UINT uOffset;    // of ANSI text inside the item's list
        char cStr[MAX_PATH];
    };
} STRRET;

// A column of a folder's details: a property set and an id in it.
typedef struct _SHCOLUMNID {
    GUID fmtid;
    DWORD pid;
} SHCOLUMNID;

struct IMalloc : IUnknown {
    virtual void* STDMETHODCALLTYPE Alloc(SIZE_T cb) = 0;
    virtual void* STDMETHODCALLTYPE Realloc(void* pv, SIZE_T cb) = 0;
    virtual void STDMETHODCALLTYPE Free(void* pv) = 0;
    virtual SIZE_T STDMETHODCALLTYPE GetSize(void* pv) = 0;
    virtual int STDMETHODCALLTYPE DidAlloc(void* pv) = 0;
    virtual void STDMETHODCALLTYPE HeapMinimize() = 0;
};

// Next: S_OK when all `celt` items were returned, S_FALSE when fewer (the
// end), a failure HRESULT otherwise. Each item is a one-item list from the
// shell allocator.
struct IEnumIDList : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, PITEMID_CHILD* rgelt,
                                           ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumIDList** ppenum) = 0;
};

struct IShellFolder : IUnknown {
    // A list relative to this folder from the item's parsing name (a name
    // in the folder, a relative path, or from the desktop a full drive path
    // or "::{class id}" (any case) with an optional "\rest" parsed in that
    // folder); *pdwAttributes (when given) is narrowed to the item's
    // attributes, *pchEaten the length of the name. Items take the spelling
    // found on disk. E_INVALIDARG for null pointers, a form the folder does
    // not parse, "." or ".." components; HRESULT_FROM_WIN32 of
    // ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a missing item,
    // ERROR_BAD_NETPATH for "\\server[\share]" (no network),
    // ERROR_INVALID_NAME for characters no name may hold.
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND hwnd, IBindCtx* pbc,
                                                       LPWSTR pszDisplayName, ULONG* pchEaten,
                                                       PIDLIST_RELATIVE* ppidl,
                                                       ULONG* pdwAttributes) = 0;
    // The items SHCONTF_FOLDERS / SHCONTF_NONFOLDERS select, hidden files
    // only with SHCONTF_INCLUDEHIDDEN, never "." or "..".
    virtual HRESULT STDMETHODCALLTYPE EnumObjects(HWND hwnd, SHCONTF grfFlags,
                                                  IEnumIDList** ppenumIDList) = 0;
    // The folder of a relative list (item by item) as IShellFolder or
    // IShellFolder2 (E_NOINTERFACE otherwise); HRESULT_FROM_WIN32(
    // ERROR_DIRECTORY) for a file, E_INVALIDARG for an empty or malformed
    // list.
    virtual HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc,
                                                   REFIID riid, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc,
                                                    REFIID riid, void** ppv) = 0;
    // The order of two items: HRESULT code 0 for equal, the low 16 bits a
    // negative or positive short otherwise. Virtual folders come first, then
    // drives, folders and files, each by name without regard to case;
    // lists of several items compare item by item, a list before longer
    // ones it starts.
    virtual HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM lParam, PCUIDLIST_RELATIVE pidl1,
                                                 PCUIDLIST_RELATIVE pidl2) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateViewObject(HWND hwndOwner, REFIID riid, void** ppv) = 0;
    // Narrows *rgfInOut to the attributes all the items share (no items:
    // the folder's own).
    virtual HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                                      SFGAOF* rgfInOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND hwndOwner, UINT cidl,
                                                    PCUITEMID_CHILD_ARRAY apidl, REFIID riid,
                                                    UINT* rgfReserved, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF uFlags,
                                                       STRRET* pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNameOf(HWND hwnd, PCUITEMID_CHILD pidl, LPCWSTR pszName,
                                                SHGDNF uFlags, PITEMID_CHILD* ppidlOut) = 0;
};

struct IShellFolder2 : IShellFolder {
    virtual HRESULT STDMETHODCALLTYPE GetDefaultSearchGUID(GUID* pguid) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumSearches(IUnknown** ppenum) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultColumn(DWORD dwRes, ULONG* pSort,
                                                       ULONG* pDisplay) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultColumnState(UINT iColumn, DWORD* pcsFlags) = 0;
    // The find-data column (FMTID_ShellDetails, 0) gives a VT_ARRAY | VT_UI1
    // of a WIN32_FIND_DATAW as FindFirstFileW gives it; the storage size
    // (FMTID_Storage, 12) a VT_UI8. E_FAIL for an item without them (a
    // virtual folder, a drive root; the size of a folder), E_NOTIMPL for
    // other columns.
    virtual HRESULT STDMETHODCALLTYPE GetDetailsEx(PCUITEMID_CHILD pidl, const SHCOLUMNID* pscid,
                                                   VARIANT* pv) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDetailsOf(PCUITEMID_CHILD pidl, UINT iColumn,
                                                   void* psd) = 0;
    virtual HRESULT STDMETHODCALLTYPE MapColumnToSCID(UINT iColumn, SHCOLUMNID* pscid) = 0;
};

struct IPersistFile : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR pszFileName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName) = 0;
};

// Shell links: CoCreateInstance(CLSID_ShellLink) gives an object with
// IShellLinkW and IPersistFile over .lnk files in the Shell Link Binary File
// Format (header, target item list, link information with the local base
// path, string data; extra data blocks are read past). A file item named
// *.lnk has SFGAO_LINK, and GetUIObjectOf gives its link loaded. Resolve
// succeeds when the target exists (no search for a moved target); GetPath
// gives the target path (S_FALSE without one).
struct IShellLinkW : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd,
                                              DWORD fFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* ppidl) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE pidl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR pszName, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR pszName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR pszDir, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR pszDir) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR pszArgs, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR pszArgs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHotkey(WORD* pwHotkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHotkey(WORD wHotkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetShowCmd(int* piShowCmd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetShowCmd(int iShowCmd) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR pszIconPath, int iIcon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR pszPathRel, DWORD dwReserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resolve(HWND hwnd, DWORD fFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR pszFile) = 0;
};

struct IShellLinkA : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPath(LPSTR pszFile, int cch, WIN32_FIND_DATAA* pfd,
                                              DWORD fFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* ppidl) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE pidl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(LPSTR pszName, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR pszName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR pszDir, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR pszDir) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArguments(LPSTR pszArgs, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR pszArgs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHotkey(WORD* pwHotkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHotkey(WORD wHotkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetShowCmd(int* piShowCmd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetShowCmd(int iShowCmd) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR pszIconPath, int cch, int* piIcon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR pszIconPath, int iIcon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR pszPathRel, DWORD dwReserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resolve(HWND hwnd, DWORD fFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPath(LPCSTR pszFile) = 0;
};

inline constexpr IID IID_IMalloc = {
    0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellFolder = {
    0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellFolder2 = {
    0x93F2F68C, 0x1D1B, 0x11D3, {0xA3, 0x0E, 0x00, 0xC0, 0x4F, 0x79, 0xAB, 0xD1}};
inline constexpr IID IID_IEnumIDList = {
    0x000214F2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellLinkW = {
    0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellLinkA = {
    0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistFile = {
    0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_ShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID FMTID_ShellDetails = {
    0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};
inline constexpr GUID FMTID_Storage = {
    0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
#define PID_FINDDATA 0
#define PID_STG_SIZE 12

// The task allocator as an IMalloc (the same blocks as CoTaskMemAlloc).
HRESULT WINAPI SHGetMalloc(IMalloc** ppMalloc);
// A new reference to the desktop folder.
HRESULT WINAPI SHGetDesktopFolder(IShellFolder** ppshf);

// --- Shell change notification ------------------------------------------------
// A registration posts `wMsg` to its window (PostMessageA, from the thread
// that saw the change) for each change of the folders of its entries:
// - SHCNRF_InterruptLevel: file-system changes seen through inotify in the
//   entries' folders, which must exist (for a recursive entry the whole
//   subtree, folders made later included). A file made or moved in gives
//   SHCNE_CREATE, a folder SHCNE_MKDIR; removed or moved out SHCNE_DELETE /
//   SHCNE_RMDIR (also for the entry's folder itself removed or moved away);
//   a rename within the watched folders SHCNE_RENAMEITEM /
//   SHCNE_RENAMEFOLDER with the old and the new list; writes
//   SHCNE_UPDATEITEM and attribute changes SHCNE_ATTRIBUTES (once for a run
//   of them). The lists are SHSimpleIDListFromPath lists of the items.
//   When changes were lost (the kernel's queue overflowed), each entry's
//   folder is reported as SHCNE_UPDATEDIR.
// - SHCNRF_ShellLevel: SHChangeNotify calls of this process whose first or
//   second item is an entry's folder or an item in it (below it, for a
//   recursive entry). SHCNRF_RecursiveInterrupt is not needed: fRecursive
//   alone decides.
// Only the events in `fEvents` are posted; a change whose window is gone
// is dropped (the registration stays until deregistered).
// With SHCNRF_NewDelivery the message's wParam is a notification handle and
// lParam the posting process's id: the program reads the two item lists and
// the event with SHChangeNotification_Lock and frees them with
// SHChangeNotification_Unlock. A notification never locked is freed with
// its registration; a locked one stays readable until it is unlocked.
// Without it, wParam points to the two lists and lParam is the event; the
// lists of a registration's last 32 messages stay valid, and so do the last
// 256 lists the process posted beyond those (also after their registration
// ended, since messages already queued may still point at them), so a
// program may read messages late.
// SHChangeNotify posts directly from the caller's thread, so SHCNF_FLUSH
// changes nothing; an event without item reaches no registration.
typedef struct _SHChangeNotifyEntry {
    PCIDLIST_ABSOLUTE pidl;
    BOOL fRecursive;
} SHChangeNotifyEntry;

#define SHCNRF_InterruptLevel 0x0001
#define SHCNRF_ShellLevel 0x0002
#define SHCNRF_RecursiveInterrupt 0x1000
#define SHCNRF_NewDelivery 0x8000

#define SHCNE_RENAMEITEM 0x00000001L
#define SHCNE_CREATE 0x00000002L
#define SHCNE_DELETE 0x00000004L
#define SHCNE_MKDIR 0x00000008L
#define SHCNE_RMDIR 0x00000010L
#define SHCNE_MEDIAINSERTED 0x00000020L
#define SHCNE_MEDIAREMOVED 0x00000040L
#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNE_NETSHARE 0x00000200L
#define SHCNE_NETUNSHARE 0x00000400L
#define SHCNE_ATTRIBUTES 0x00000800L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_SERVERDISCONNECT 0x00004000L
#define SHCNE_UPDATEIMAGE 0x00008000L
#define SHCNE_DRIVEADDGUI 0x00010000L
#define SHCNE_RENAMEFOLDER 0x00020000L
#define SHCNE_FREESPACE 0x00040000L
#define SHCNE_ASSOCCHANGED 0x08000000L
#define SHCNE_ALLEVENTS 0x7FFFFFFFL

#define SHCNF_IDLIST 0x0000u
#define SHCNF_PATHW 0x0005u
#define SHCNF_FLUSH 0x1000u

// A registration id (> 0), or 0 with the last error:
// ERROR_INVALID_WINDOW_HANDLE for no window, ERROR_INVALID_PARAMETER for no
// entry, a message below WM_USER or a list without file-system path; with
// SHCNRF_InterruptLevel ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a
// missing folder and ERROR_DIRECTORY for a file. Exported by ordinal only
// (shell32 #2).
ULONG WINAPI SHChangeNotifyRegister(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
                                    const SHChangeNotifyEntry* pshcne);
// Stops the watching and frees the registration's unread notifications.
// Exported by ordinal only (shell32 #4). FALSE for an unknown id.
BOOL WINAPI SHChangeNotifyDeregister(ULONG ulID);
// A lock of the notification, with its two lists (the second null when the
// event has one item) and its event; null for an unknown (or already
// unlocked) handle or a process id other than this process's.
HANDLE WINAPI SHChangeNotification_Lock(HANDLE hChange, DWORD dwProcId, PIDLIST_ABSOLUTE** pppidl,
                                        LONG* plEvent);
// Frees the notification; FALSE for an unknown lock.
BOOL WINAPI SHChangeNotification_Unlock(HANDLE hLock);
// Items: SHCNF_IDLIST lists or SHCNF_PATHW paths (other item types are
// ignored).
void WINAPI SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);
