// Native file calls of the stand-in (the "ntdll.dll" exports NtCreateFile,
// NtQueryDirectoryFile, NtClose, NtQueryInformationFile,
// NtQueryVolumeInformationFile, RtlNtStatusToDosError), hard links, final
// paths and the reparse-point control codes of DeviceIoControl.
//
// Reparse points: a symbolic link of the host file system is a Windows
// symbolic link (IO_REPARSE_TAG_SYMLINK); a junction (IO_REPARSE_TAG_MOUNT_POINT,
// made with FSCTL_SET_REPARSE_POINT on an empty folder) is a host symbolic
// link to the target folder whose reparse data the machine keeps beside it.
// Nothing outside the machine is reachable through either.
#pragma once

#include "winsys/base.h"
#include "winsys/file.h"
#include "winsys/security.h"
#include "winsys/winerror.h"

typedef char CCHAR;

#ifndef STATUS_NOT_SUPPORTED
#define STATUS_NOT_SUPPORTED (static_cast<NTSTATUS>(0xC00000BBL))
#endif
#ifndef STATUS_INVALID_LEVEL
#define STATUS_INVALID_LEVEL (static_cast<NTSTATUS>(0xC0000148L))
#endif
#ifndef STATUS_NOT_A_DIRECTORY
#define STATUS_NOT_A_DIRECTORY (static_cast<NTSTATUS>(0xC0000103L))
#endif
#ifndef STATUS_INVALID_HANDLE
#define STATUS_INVALID_HANDLE (static_cast<NTSTATUS>(0xC0000008L))
#endif
#ifndef STATUS_OBJECT_NAME_INVALID
#define STATUS_OBJECT_NAME_INVALID (static_cast<NTSTATUS>(0xC0000033L))
#endif
#ifndef STATUS_SHARING_VIOLATION
#define STATUS_SHARING_VIOLATION (static_cast<NTSTATUS>(0xC0000043L))
#endif
#ifndef STATUS_BAD_NETWORK_PATH
#define STATUS_BAD_NETWORK_PATH (static_cast<NTSTATUS>(0xC00000BEL))
#endif
#ifndef STATUS_INFO_LENGTH_MISMATCH
#define STATUS_INFO_LENGTH_MISMATCH (static_cast<NTSTATUS>(0xC0000004L))
#endif
#ifndef STATUS_END_OF_FILE
#define STATUS_END_OF_FILE (static_cast<NTSTATUS>(0xC0000011L))
#endif
#ifndef STATUS_OBJECT_NAME_COLLISION
#define STATUS_OBJECT_NAME_COLLISION (static_cast<NTSTATUS>(0xC0000035L))
#endif
#ifndef STATUS_DISK_FULL
#define STATUS_DISK_FULL (static_cast<NTSTATUS>(0xC000007FL))
#endif
#ifndef STATUS_DIRECTORY_NOT_EMPTY
#define STATUS_DIRECTORY_NOT_EMPTY (static_cast<NTSTATUS>(0xC0000101L))
#endif
#ifndef STATUS_CANNOT_DELETE
#define STATUS_CANNOT_DELETE (static_cast<NTSTATUS>(0xC0000121L))
#endif
#ifndef STATUS_NOT_A_REPARSE_POINT
#define STATUS_NOT_A_REPARSE_POINT (static_cast<NTSTATUS>(0xC0000275L))
#endif

#ifndef NT_SUCCESS
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
#endif

#ifndef ERROR_DIR_NOT_ROOT
#define ERROR_DIR_NOT_ROOT 144L
#endif
#ifndef ERROR_REPARSE_TAG_INVALID
#define ERROR_REPARSE_TAG_INVALID 4393L
#endif

typedef struct _UNICODE_STRING {
    USHORT Length;  // bytes, without a terminator
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_KERNEL_HANDLE 0x00000200L

typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef void(WINAPI* PIO_APC_ROUTINE)(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                      ULONG Reserved);

// Dispositions and options of NtCreateFile.
#define FILE_SUPERSEDE 0x00000000u
#define FILE_OPEN 0x00000001u
#define FILE_CREATE 0x00000002u
#define FILE_OPEN_IF 0x00000003u
#define FILE_OVERWRITE 0x00000004u
#define FILE_OVERWRITE_IF 0x00000005u
#define FILE_DIRECTORY_FILE 0x00000001u
#define FILE_WRITE_THROUGH 0x00000002u
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020u
#define FILE_NON_DIRECTORY_FILE 0x00000040u
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000u
#define FILE_OPEN_REPARSE_POINT 0x00200000u

typedef enum _FILE_INFORMATION_CLASS {
    FileDirectoryInformation = 1,
    FileFullDirectoryInformation = 2,
    FileBothDirectoryInformation = 3,
    FileBasicInformation = 4,
    FileStandardInformation = 5,
    FileInternalInformation = 6,
    FileNamesInformation = 12,
    FileIoPriorityHintInformation = 43,
    FileIdBothDirectoryInformation = 37,
} FILE_INFORMATION_CLASS;

typedef enum _FSINFOCLASS {
    FileFsVolumeInformation = 1,
    FileFsSizeInformation = 3,
    FileFsDeviceInformation = 4,
    FileFsAttributeInformation = 5,
} FS_INFORMATION_CLASS;

typedef struct _FILE_BASIC_INFORMATION {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    ULONG FileAttributes;
} FILE_BASIC_INFORMATION, *PFILE_BASIC_INFORMATION;

typedef struct _FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
} FILE_STANDARD_INFORMATION, *PFILE_STANDARD_INFORMATION;

typedef struct _FILE_INTERNAL_INFORMATION {
    LARGE_INTEGER IndexNumber;
} FILE_INTERNAL_INFORMATION, *PFILE_INTERNAL_INFORMATION;

typedef struct _FILE_FS_SIZE_INFORMATION {
    LARGE_INTEGER TotalAllocationUnits;
    LARGE_INTEGER AvailableAllocationUnits;
    ULONG SectorsPerAllocationUnit;
    ULONG BytesPerSector;
} FILE_FS_SIZE_INFORMATION, *PFILE_FS_SIZE_INFORMATION;

// The records of FileBothDirectoryInformation (name at byte 94) and
// FileIdBothDirectoryInformation (file id at 96, name at 104); each record
// starts on an 8-byte boundary.
typedef struct _FILE_BOTH_DIR_INFORMATION {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;  // the reparse tag of a reparse point
    CCHAR ShortNameLength;
    WCHAR ShortName[12];
    WCHAR FileName[1];
} FILE_BOTH_DIR_INFORMATION, *PFILE_BOTH_DIR_INFORMATION;

typedef struct _FILE_ID_BOTH_DIR_INFORMATION {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    CCHAR ShortNameLength;
    WCHAR ShortName[12];
    LARGE_INTEGER FileId;
    WCHAR FileName[1];
} FILE_ID_BOTH_DIR_INFORMATION, *PFILE_ID_BOTH_DIR_INFORMATION;

// Opens a folder or file by NT path: "\??\C:\dir" (also "\??\C:\dir\"),
// "\??\UNC\server\share\..." or "\Device\...". Folders need
// FILE_DIRECTORY_FILE; only FILE_OPEN is offered.
NTSTATUS WINAPI NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                             POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                             PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                             ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                             ULONG EaLength);
// Lists a folder opened by NtCreateFile in blocks, "." and ".." included,
// in name order. The first call fixes the filter (whole names, '*' and '?',
// without case); STATUS_NO_MORE_FILES at the end, STATUS_NO_SUCH_FILE when
// the first call finds nothing. Classes 3 and 37.
NTSTATUS WINAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                     PVOID FileInformation, ULONG Length,
                                     FILE_INFORMATION_CLASS FileInformationClass,
                                     BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                     BOOLEAN RestartScan);
NTSTATUS WINAPI NtClose(HANDLE Handle);
// Classes FileBasicInformation, FileStandardInformation and
// FileInternalInformation.
NTSTATUS WINAPI NtQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                       PVOID FileInformation, ULONG Length,
                                       FILE_INFORMATION_CLASS FileInformationClass);
// Class FileFsSizeInformation from the volume of the handle.
NTSTATUS WINAPI NtQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                             PVOID FsInformation, ULONG Length,
                                             FS_INFORMATION_CLASS FsInformationClass);
// The Win32 error of a status; ERROR_MR_MID_NOT_FOUND (317) when there is
// none.
ULONG WINAPI RtlNtStatusToDosError(NTSTATUS Status);

// --- Links and final paths ----------------------------------------------------
BOOL WINAPI CreateHardLinkW(LPCWSTR lpFileName, LPCWSTR lpExistingFileName,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes);

#define FILE_NAME_NORMALIZED 0x0u
#define FILE_NAME_OPENED 0x8u
#define VOLUME_NAME_DOS 0x0u
#define VOLUME_NAME_NONE 0x4u
// "\\?\C:\real\path" of the open file, links resolved (VOLUME_NAME_DOS);
// the size protocol of GetFullPathNameW.
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags);

// --- DeviceIoControl -------------------------------------------------------------
#define FSCTL_SET_REPARSE_POINT 0x000900A4u
#define FSCTL_GET_REPARSE_POINT 0x000900A8u
#define FSCTL_DELETE_REPARSE_POINT 0x000900ACu
#define FSCTL_SET_COMPRESSION 0x0009C040u
#define FSCTL_QUERY_USN_JOURNAL 0x000900F4u
#define FSCTL_READ_USN_JOURNAL 0x000900BBu
#define FSCTL_ENUM_USN_DATA 0x000900B3u
#ifndef ERROR_JOURNAL_NOT_ACTIVE
#define ERROR_JOURNAL_NOT_ACTIVE 1179L
#endif
#define MAXIMUM_REPARSE_DATA_BUFFER_SIZE (16u * 1024u)
#define SYMLINK_FLAG_RELATIVE 0x00000001u
#define IO_REPARSE_TAG_NAME_SURROGATE_BIT 0x20000000u

// FSCTL_GET_REPARSE_POINT on a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT: the REPARSE_DATA_BUFFER of a symbolic link
// or junction (ERROR_NOT_A_REPARSE_POINT for other entries, ERROR_MORE_DATA
// when the output is too small). FSCTL_SET_REPARSE_POINT with a mount-point
// buffer turns an empty folder into a junction. Other codes fail with
// ERROR_INVALID_FUNCTION.
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
