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
    FileEaInformation = 7,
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
// Classes FileBasicInformation, FileStandardInformation,
// FileInternalInformation and FileEaInformation (the bytes the file's
// extended attributes take as a FILE_FULL_EA_INFORMATION list).
NTSTATUS WINAPI NtQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                       PVOID FileInformation, ULONG Length,
                                       FILE_INFORMATION_CLASS FileInformationClass);
// Class FileFsSizeInformation from the volume of the handle.
NTSTATUS WINAPI NtQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                             PVOID FsInformation, ULONG Length,
                                             FS_INFORMATION_CLASS FsInformationClass);
typedef struct _FILE_EA_INFORMATION {
    ULONG EaSize;
} FILE_EA_INFORMATION, *PFILE_EA_INFORMATION;
typedef struct _FILE_FULL_EA_INFORMATION {
    ULONG NextEntryOffset;
    UCHAR Flags;
    UCHAR EaNameLength;
    USHORT EaValueLength;
    CHAR EaName[1];
} FILE_FULL_EA_INFORMATION, *PFILE_FULL_EA_INFORMATION;
#ifndef STATUS_NO_EAS_ON_FILE
#define STATUS_NO_EAS_ON_FILE (static_cast<NTSTATUS>(0xC0000052L))
#endif
#ifndef STATUS_EA_LIST_INCONSISTENT
#define STATUS_EA_LIST_INCONSISTENT (static_cast<NTSTATUS>(0x80000014L))
#endif
#ifndef STATUS_EAS_NOT_SUPPORTED
#define STATUS_EAS_NOT_SUPPORTED (static_cast<NTSTATUS>(0xC000004FL))
#endif
#ifndef STATUS_BUFFER_TOO_SMALL
#define STATUS_BUFFER_TOO_SMALL (static_cast<NTSTATUS>(0xC0000023L))
#endif
// NT extended attributes of a file (kept beside it in the machine on NTFS
// volumes; names in upper case, as NTFS keeps them; at most 64 KiB in all).
// NtQueryEaFile gives the whole FILE_FULL_EA_INFORMATION list (EaList,
// EaIndex and ReturnSingleEntry are not offered: STATUS_INVALID_PARAMETER):
// STATUS_NO_EAS_ON_FILE without any, STATUS_BUFFER_TOO_SMALL when the
// buffer cannot hold them. NtSetEaFile adds or replaces the attributes of
// the list and removes those given with an empty value
// (STATUS_EA_LIST_INCONSISTENT for a malformed list). The handle needs
// FILE_READ_EA or FILE_WRITE_EA.
NTSTATUS WINAPI NtQueryEaFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                              ULONG Length, BOOLEAN ReturnSingleEntry, PVOID EaList,
                              ULONG EaListLength, PULONG EaIndex, BOOLEAN RestartScan);
NTSTATUS WINAPI NtSetEaFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                            ULONG Length);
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
#define FSCTL_GET_COMPRESSION 0x0009003Cu
#define COMPRESSION_FORMAT_NONE 0
#define COMPRESSION_FORMAT_DEFAULT 1
#define COMPRESSION_FORMAT_LZNT1 2

// --- The change journal of a volume (handles of "\\?\Volume{...}") --------
// Every NTFS volume of the machine has a journal that every change the
// machine's programs make through the stand-in appends to: creations,
// deletions, renames (old and new name), writes (extend, overwrite,
// truncation), attributes, times, security, named streams, extended
// attributes, encryption, compression, hard links and reparse points. As on
// NTFS the reasons gather per open: a record is written when an open adds a
// reason, and one with USN_REASON_CLOSE when the open that changed the file
// is closed; a change by name (DeleteFileW, MoveFileExW, SetFileAttributesW
// ...) writes its record and the close record. The file reference numbers
// are the host's inode numbers. Changes that host processes make to the
// machine's folders are not seen.
//
// FSCTL_QUERY_USN_JOURNAL: USN_JOURNAL_DATA_V0 (ERROR_JOURNAL_NOT_ACTIVE
// after a deletion). FSCTL_READ_USN_JOURNAL (READ_USN_JOURNAL_DATA_V0 in):
// the next USN (8 bytes) and the whole USN_RECORD_V2 records from StartUsn
// on (0: the first) that have a reason of ReasonMask (with ReturnOnlyOnClose
// only close records), as many as fit; the next USN is that of the first
// record not returned. A StartUsn below the first USN fails with
// ERROR_JOURNAL_ENTRY_DELETED, another journal's id with
// ERROR_INVALID_PARAMETER; a read never waits (Timeout and BytesToWaitFor
// are not used). When the records pass MaximumSize + AllocationDelta bytes,
// the oldest AllocationDelta bytes are dropped and the first USN moves on.
// FSCTL_CREATE_USN_JOURNAL (CREATE_USN_JOURNAL_DATA in) makes a journal with
// a new id or changes the sizes of the active one; FSCTL_DELETE_USN_JOURNAL
// (DELETE_USN_JOURNAL_DATA in, the active journal's id) deletes it.
#define FSCTL_QUERY_USN_JOURNAL 0x000900F4u
#define FSCTL_READ_USN_JOURNAL 0x000900BBu
#define FSCTL_ENUM_USN_DATA 0x000900B3u
#define FSCTL_CREATE_USN_JOURNAL 0x000900E7u
#define FSCTL_DELETE_USN_JOURNAL 0x000900F8u
#ifndef ERROR_JOURNAL_DELETE_IN_PROGRESS
#define ERROR_JOURNAL_DELETE_IN_PROGRESS 1178L
#endif
#ifndef ERROR_JOURNAL_NOT_ACTIVE
#define ERROR_JOURNAL_NOT_ACTIVE 1179L
#endif
#ifndef ERROR_JOURNAL_ENTRY_DELETED
#define ERROR_JOURNAL_ENTRY_DELETED 1181L
#endif
#define USN_REASON_DATA_OVERWRITE 0x00000001u
#define USN_REASON_DATA_EXTEND 0x00000002u
#define USN_REASON_DATA_TRUNCATION 0x00000004u
#define USN_REASON_NAMED_DATA_OVERWRITE 0x00000010u
#define USN_REASON_NAMED_DATA_EXTEND 0x00000020u
#define USN_REASON_NAMED_DATA_TRUNCATION 0x00000040u
#define USN_REASON_FILE_CREATE 0x00000100u
#define USN_REASON_FILE_DELETE 0x00000200u
#define USN_REASON_EA_CHANGE 0x00000400u
#define USN_REASON_SECURITY_CHANGE 0x00000800u
#define USN_REASON_RENAME_OLD_NAME 0x00001000u
#define USN_REASON_RENAME_NEW_NAME 0x00002000u
#define USN_REASON_BASIC_INFO_CHANGE 0x00008000u
#define USN_REASON_HARD_LINK_CHANGE 0x00010000u
#define USN_REASON_COMPRESSION_CHANGE 0x00020000u
#define USN_REASON_ENCRYPTION_CHANGE 0x00040000u
#define USN_REASON_REPARSE_POINT_CHANGE 0x00100000u
#define USN_REASON_STREAM_CHANGE 0x00200000u
#define USN_REASON_CLOSE 0x80000000u
#define USN_DELETE_FLAG_DELETE 0x00000001u
#define USN_DELETE_FLAG_NOTIFY 0x00000002u
typedef LONGLONG USN;
typedef struct {
    DWORDLONG UsnJournalID;
    USN FirstUsn;
    USN NextUsn;
    USN LowestValidUsn;
    USN MaxUsn;
    DWORDLONG MaximumSize;
    DWORDLONG AllocationDelta;
} USN_JOURNAL_DATA_V0, *PUSN_JOURNAL_DATA_V0;
typedef struct {
    USN StartUsn;
    DWORD ReasonMask;
    DWORD ReturnOnlyOnClose;
    DWORDLONG Timeout;
    DWORDLONG BytesToWaitFor;
    DWORDLONG UsnJournalID;
} READ_USN_JOURNAL_DATA_V0, *PREAD_USN_JOURNAL_DATA_V0;
typedef struct {
    DWORDLONG MaximumSize;
    DWORDLONG AllocationDelta;
} CREATE_USN_JOURNAL_DATA, *PCREATE_USN_JOURNAL_DATA;
typedef struct {
    DWORDLONG UsnJournalID;
    DWORD DeleteFlags;
} DELETE_USN_JOURNAL_DATA, *PDELETE_USN_JOURNAL_DATA;
typedef struct {
    DWORD RecordLength;
    WORD MajorVersion;
    WORD MinorVersion;
    DWORDLONG FileReferenceNumber;
    DWORDLONG ParentFileReferenceNumber;
    USN Usn;
    LARGE_INTEGER TimeStamp;
    DWORD Reason;
    DWORD SourceInfo;
    DWORD SecurityId;
    DWORD FileAttributes;
    WORD FileNameLength;
    WORD FileNameOffset;
    WCHAR FileName[1];
} USN_RECORD_V2, *PUSN_RECORD_V2;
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
