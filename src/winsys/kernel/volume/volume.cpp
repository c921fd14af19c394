// Volumes from the machine profile.
#include "winsys/volume.h"

#include <cstdio>
#include <string>

#include "internal/fault.h"
#include "internal/file_meta.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paths.h"
#include "winsys/ntfile.h"
#include "winsys/text.h"

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A path split into its prefix ("\\?\" or nothing), its drive letter and
// what follows "X:".
struct DrivePath {
    std::u16string prefix;
    char16_t letter = 0;
    std::u16string rest;
};

bool SplitDrive(std::u16string_view p, DrivePath* out) {
    if (p.substr(0, 4) == u"\\\\?\\" || p.substr(0, 4) == u"\\\\.\\") {
        out->prefix = std::u16string(p.substr(0, 4));
        p.remove_prefix(4);
    }
    if (p.size() < 2 || p[1] != u':') return false;
    char16_t c = p[0];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c < u'A' || c > u'Z') return false;
    out->letter = c;
    out->rest = std::u16string(p.substr(2));
    return true;
}

bool IsRootRest(const std::u16string& rest) {
    return rest.empty() || rest == u"\\" || rest == u"/";
}

std::u16string CurrentDriveRoot() {
    std::u16string cwd = winsys::CurrentDirectory();
    return cwd.substr(0, 2) + u"\\";
}

// The volume of a path that must exist as a folder of the machine.
const winsys::VolumeProfile* VolumeOfFolder(LPCWSTR path) {
    std::u16string p = path ? std::u16string(path) : CurrentDriveRoot();
    DrivePath d;
    if (!SplitDrive(p, &d)) {
        if (p.size() >= 2 && (p[0] == u'\\' || p[0] == u'/') && (p[1] == u'\\' || p[1] == u'/')) {
            SetLastError(ERROR_BAD_NETPATH);
            return nullptr;
        }
        // Relative: the current directory's volume.
        std::u16string full;
        if (!winsys::FullWindowsPath(p, &full) || !SplitDrive(full, &d)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
    }
    const winsys::VolumeProfile* v = winsys::Profile().Volume(d.letter);
    if (!v) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    winsys::MappedPath m;
    if (!winsys::MapPath(p, &m)) return nullptr;
    if (!m.exists || !m.isDirectory) {
        SetLastError(m.exists ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    return v;
}

DWORD CopyText(const std::u16string& text, LPWSTR buffer, DWORD size) {
    if (!buffer || size <= text.size()) return 0;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return 1;
}

}  // namespace

DWORD WINAPI GetLogicalDrives() {
    DWORD mask = 0;
    for (const auto& v : winsys::Profile().volumes) mask |= 1u << (v.letter - u'A');
    SetLastError(ERROR_SUCCESS);
    return mask;
}

DWORD WINAPI GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::u16string text;
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (mask & (1u << i)) {
            text.push_back(static_cast<char16_t>(u'A' + i));
            text += u":\\";
            text.push_back(u'\0');
        }
    }
    if (!lpBuffer || nBufferLength <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), lpBuffer);
    lpBuffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

namespace {

// "\\host\share\" or "\\?\UNC\host\share\" of a share of the machine.
bool IsShareRoot(const std::u16string& p) {
    std::u16string unc;
    if (p.compare(0, 8, u"\\\\?\\UNC\\") == 0)
        unc = p.substr(8);
    else if (p.size() > 2 && p[0] == u'\\' && p[1] == u'\\' && p[2] != u'?' && p[2] != u'.')
        unc = p.substr(2);
    else
        return false;
    while (!unc.empty() && unc.back() == u'\\') unc.pop_back();
    const std::size_t sep = unc.find(u'\\');
    if (sep == std::u16string::npos || unc.find(u'\\', sep + 1) != std::u16string::npos)
        return false;
    return winsys::Profile().Share(std::u16string_view(unc).substr(0, sep),
                                   std::u16string_view(unc).substr(sep + 1)) != nullptr;
}

}  // namespace

UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName) {
    std::u16string p = lpRootPathName ? std::u16string(lpRootPathName) : CurrentDriveRoot();
    if (IsShareRoot(p)) return DRIVE_REMOTE;
    DrivePath d;
    if (!SplitDrive(p, &d) || !IsRootRest(d.rest)) return DRIVE_NO_ROOT_DIR;
    const winsys::VolumeProfile* v = winsys::Profile().Volume(d.letter);
    return v ? v->driveType : DRIVE_NO_ROOT_DIR;
}

UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
    if (!lpRootPathName) return GetDriveTypeW(nullptr);
    std::u16string wide = winsys::PathFromUtf8(lpRootPathName);
    return GetDriveTypeW(wide.c_str());
}

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName,
                                PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    WINSYS_FAIL_POINT("GetDiskFreeSpaceExW", FALSE);
    const winsys::VolumeProfile* v = VolumeOfFolder(lpDirectoryName);
    if (!v) return FALSE;
    if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = v->freeBytes;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = v->totalBytes;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = v->freeBytes;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters) {
    WINSYS_FAIL_POINT("GetDiskFreeSpaceW", FALSE);
    const winsys::VolumeProfile* v = VolumeOfFolder(lpRootPathName);
    if (!v) return FALSE;
    constexpr ULONGLONG kCluster = 4096;
    auto clamp = [](ULONGLONG n) {
        return static_cast<DWORD>(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
    };
    if (lpSectorsPerCluster) *lpSectorsPerCluster = 8;
    if (lpBytesPerSector) *lpBytesPerSector = 512;
    if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = clamp(v->freeBytes / kCluster);
    if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = clamp(v->totalBytes / kCluster);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer,
                                  DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                                  LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                                  LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    WINSYS_FAIL_POINT("GetVolumeInformationW", FALSE);
    std::u16string p = lpRootPathName ? std::u16string(lpRootPathName) : CurrentDriveRoot();
    DrivePath d;
    if (!SplitDrive(p, &d)) return Fail(ERROR_PATH_NOT_FOUND);
    const winsys::VolumeProfile* v = winsys::Profile().Volume(d.letter);
    if (!v) return Fail(ERROR_PATH_NOT_FOUND);
    if (!IsRootRest(d.rest)) {
        winsys::MappedPath m;
        if (!winsys::MapPath(p, &m)) return FALSE;
        return Fail(m.exists ? ERROR_DIR_NOT_ROOT : ERROR_PATH_NOT_FOUND);
    }
    if (lpVolumeNameBuffer && nVolumeNameSize &&
        !CopyText(v->label, lpVolumeNameBuffer, nVolumeNameSize))
        return Fail(ERROR_BAD_LENGTH);
    if (lpFileSystemNameBuffer && nFileSystemNameSize &&
        !CopyText(v->fileSystem, lpFileSystemNameBuffer, nFileSystemNameSize))
        return Fail(ERROR_BAD_LENGTH);
    if (lpVolumeSerialNumber) *lpVolumeSerialNumber = v->serialNumber;
    if (lpMaximumComponentLength) *lpMaximumComponentLength = 255;
    if (lpFileSystemFlags) {
        *lpFileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                             FILE_PERSISTENT_ACLS | FILE_SUPPORTS_SPARSE_FILES |
                             FILE_SUPPORTS_REPARSE_POINTS | FILE_SUPPORTS_HARD_LINKS;
        // What an NTFS volume of the machine keeps beside its files.
        if (winsys::VolumeHoldsStreams(std::u16string{v->letter, u':', u'\\'}))
            *lpFileSystemFlags |= FILE_FILE_COMPRESSION | FILE_SUPPORTS_ENCRYPTION |
                                  FILE_NAMED_STREAMS | FILE_SUPPORTS_EXTENDED_ATTRIBUTES |
                                  FILE_SUPPORTS_USN_JOURNAL;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetVolumePathNameW(LPCWSTR lpszFileName, LPWSTR lpszVolumePathName,
                               DWORD cchBufferLength) {
    WINSYS_FAIL_POINT("GetVolumePathNameW", FALSE);
    if (!lpszFileName || !lpszVolumePathName) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string p = lpszFileName;
    DrivePath d;
    if (!SplitDrive(p, &d)) {
        std::u16string full;
        if (!winsys::FullWindowsPath(p, &full) || !SplitDrive(full, &d))
            return Fail(ERROR_PATH_NOT_FOUND);
    }
    if (!winsys::Profile().Volume(d.letter)) return Fail(ERROR_PATH_NOT_FOUND);
    std::u16string root = d.prefix;
    root.push_back(d.letter);
    root += u":\\";
    if (!CopyText(root, lpszVolumePathName, cchBufferLength))
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName,
                                              DWORD cchBufferLength) {
    WINSYS_FAIL_POINT("GetVolumeNameForVolumeMountPointW", FALSE);
    if (!lpszVolumeMountPoint || !lpszVolumeName) return Fail(ERROR_INVALID_PARAMETER);
    DrivePath d;
    std::u16string p = lpszVolumeMountPoint;
    if (!SplitDrive(p, &d) || p.back() != u'\\') return Fail(ERROR_INVALID_NAME);
    if (!winsys::Profile().Volume(d.letter)) return Fail(ERROR_FILE_NOT_FOUND);
    if (!IsRootRest(d.rest)) return Fail(ERROR_NOT_A_REPARSE_POINT);
    char text[64];
    std::snprintf(text, sizeof text, "\\\\?\\Volume{5c1d%04x-0000-4000-8000-%012x}\\",
                  static_cast<unsigned>(d.letter), static_cast<unsigned>(d.letter) * 0x1111u);
    std::u16string name = winsys::PathFromUtf8(text);
    if (!CopyText(name, lpszVolumeName, cchBufferLength)) return Fail(ERROR_FILENAME_EXCED_RANGE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {
const bool g_registered = [] {
    winsys::RegisterExport("kernel32.dll", "GetDiskFreeSpaceExW",
                           reinterpret_cast<void*>(&GetDiskFreeSpaceExW));
    winsys::RegisterExport("kernel32.dll", "GetVolumePathNameW",
                           reinterpret_cast<void*>(&GetVolumePathNameW));
    return true;
}();
}  // namespace
