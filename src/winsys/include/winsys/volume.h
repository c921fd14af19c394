// Volumes of the stand-in: the drive letters of the machine profile
// (section "volumes"), their type, label, file system and space.
#pragma once

#include "winsys/base.h"

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#define FILE_CASE_SENSITIVE_SEARCH 0x00000001u
#define FILE_CASE_PRESERVED_NAMES 0x00000002u
#define FILE_UNICODE_ON_DISK 0x00000004u
#define FILE_PERSISTENT_ACLS 0x00000008u
#define FILE_FILE_COMPRESSION 0x00000010u
#define FILE_SUPPORTS_SPARSE_FILES 0x00000040u
#define FILE_SUPPORTS_REPARSE_POINTS 0x00000080u
#define FILE_SUPPORTS_ENCRYPTION 0x00020000u
#define FILE_NAMED_STREAMS 0x00040000u
#define FILE_SUPPORTS_HARD_LINKS 0x00400000u
#define FILE_SUPPORTS_EXTENDED_ATTRIBUTES 0x00800000u
#define FILE_SUPPORTS_USN_JOURNAL 0x02000000u

// Bit 0 for A: ... bit 25 for Z:.
DWORD WINAPI GetLogicalDrives();
// "C:\", NUL, "D:\", NUL, NUL; the size protocol of the character count
// without the final NUL.
DWORD WINAPI GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer);
// The type of a drive root ("C:\", also "\\?\C:\"); DRIVE_NO_ROOT_DIR for a
// path that is no root of a drive of the machine. Null: the current drive.
UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName);
UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName);
// Space of the volume that holds the folder (any folder of the volume).
BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName,
                                PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// 512-byte sectors, 8 sectors a cluster.
BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters);
// For a volume root only; ERROR_DIR_NOT_ROOT (144) for another folder.
BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer,
                                  DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                                  LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                                  LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);
// The mount point of the volume that holds the path, in the path's own form
// ("\\?\C:\" for "\\?\C:\dir\x", "C:\" for "C:\dir").
BOOL WINAPI GetVolumePathNameW(LPCWSTR lpszFileName, LPWSTR lpszVolumePathName,
                               DWORD cchBufferLength);
// "\\?\Volume{GUID}\" of a drive root (stable per letter); fails for a
// folder that is no root.
BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName,
                                              DWORD cchBufferLength);

// The NT device names of a DOS device ("C:" gives "\Device\HarddiskVolumeN",
// a removable drive that the profile marks as a floppy "\Device\FloppyN",
// a CD-ROM "\Device\CdRomN"; "NUL" "\Device\Null"), each NUL-ended, the
// list ended by a second NUL; the count of characters stored, both NULs
// included. Each class is numbered in drive-letter order, disk volumes
// from 1, CD-ROM and floppy drives from 0. Names compare without case.
// Null lists every device name.
// ERROR_FILE_NOT_FOUND for an unknown device, ERROR_INSUFFICIENT_BUFFER
// when the buffer is too small.
DWORD WINAPI QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax);
