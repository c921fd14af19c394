// The special folders of the stand-in (shfolder/shell32): each folder id
// maps to a folder of the machine, made on request.
#pragma once

#include "winsys/base.h"
#include "winsys/com.h"

struct HWND__;
typedef HWND__* HWND;

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS 0x0005
#define CSIDL_DESKTOPDIRECTORY 0x0010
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
// AppData\Roaming, AppData\Local), C:\ProgramData, C:\Users\Public,
// C:\Windows, System32 (SysWOW64 for the x86 ids on 64-bit Windows) and
// the program folders as the process's bitness sees them.
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);
// The path in a buffer from CoTaskMemAlloc (free it with CoTaskMemFree).
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken,
                                    PWSTR* ppszPath);

// Item identifier lists. An absolute list names a shell item from the
// desktop: a run of items, each a 16-bit byte count (counting itself) and
// that many bytes less two, closed by an item whose count is 0. The desktop
// is the empty list (the terminator alone). The stand-in knows the items of
// the file system: the first item holds the drive root ("C:\"), each further
// item one component name, as UTF-16 without terminator.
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

// The list of an existing file or folder given by its full drive path
// ("C:\dir\name", '/' accepted, a trailing separator ignored; the bare
// drive "C:\" is its root). S_OK and a list from CoTaskMemAlloc in *ppidl;
// E_INVALIDARG for a null or relative name ("." or ".." components
// included), HRESULT_FROM_WIN32 of the lookup error for a missing item
// (*ppidl null then). The attribute query is not kept (*psfgaoOut 0).
HRESULT WINAPI SHParseDisplayName(PCWSTR pszName, IBindCtx* pbc, PIDLIST_ABSOLUTE* ppidl,
                                  SFGAOF sfgaoIn, SFGAOF* psfgaoOut);
// SHParseDisplayName of the path, or null (the last error set).
PIDLIST_ABSOLUTE WINAPI ILCreateFromPathW(PCWSTR pszPath);
// The file-system path of a list into a buffer of MAX_PATH characters
// ("C:\dir\name"; the desktop list gives the desktop folder); FALSE with
// an empty buffer for a null or malformed list or a path that is too long.
BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);
// Frees a list (null is allowed).
void WINAPI ILFree(PIDLIST_ABSOLUTE pidl);
// A copy of the list from CoTaskMemAlloc; null for null or no memory.
PIDLIST_ABSOLUTE WINAPI ILClone(PCUIDLIST_RELATIVE pidl);
// Whether two absolute lists name the same item (names compared without
// regard to letter case). Exported by ordinal only (shell32 #21).
BOOL WINAPI ILIsEqual(PCIDLIST_ABSOLUTE pidl1, PCIDLIST_ABSOLUTE pidl2);
