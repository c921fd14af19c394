// The backup interface of the stand-in: BackupRead, BackupSeek and
// BackupWrite over the WIN32_STREAM_ID format, and the raw access to
// encrypted files (which this machine does not have).
//
// BackupRead gives the streams the machine keeps of a file or folder, in
// this order: BACKUP_SECURITY_DATA (with process-security: the owner, group
// and DACL, and the SACL when the handle was opened with
// ACCESS_SYSTEM_SECURITY), BACKUP_DATA (a file's bytes; none for a folder
// or a link opened itself) and BACKUP_REPARSE_DATA (a symbolic link or
// junction opened with FILE_FLAG_OPEN_REPARSE_POINT). A call may end inside
// a stream; the call after the last stream reads 0 bytes. BackupSeek skips
// forward inside the data of the current stream only. BackupWrite takes the
// same format in pieces of any size and applies it through the handle: the
// data, the security (WRITE_DAC, WRITE_OWNER and ACCESS_SYSTEM_SECURITY on
// the handle as the descriptor needs; an owner the caller is not needs an
// enabled SeRestorePrivilege, else ERROR_INVALID_OWNER), reparse data (an
// empty folder becomes a junction or link, an empty file a symbolic link)
// and sparse blocks (written at their offset). Streams the machine cannot
// hold (extended attributes, alternate data streams, object ids) answer
// ERROR_PATH_NOT_FOUND, and so does every later call of that context. A
// header with an unknown id or a name size that no stream name has answers
// ERROR_INVALID_DATA. Abort TRUE releases a context.
#pragma once

#include "winsys/base.h"

#ifndef ERROR_SEEK
#define ERROR_SEEK 25L
#endif

#define BACKUP_INVALID 0x00000000u
#define BACKUP_DATA 0x00000001u
#define BACKUP_EA_DATA 0x00000002u
#define BACKUP_SECURITY_DATA 0x00000003u
#define BACKUP_ALTERNATE_DATA 0x00000004u
#define BACKUP_LINK 0x00000005u
#define BACKUP_PROPERTY_DATA 0x00000006u
#define BACKUP_OBJECT_ID 0x00000007u
#define BACKUP_REPARSE_DATA 0x00000008u
#define BACKUP_SPARSE_BLOCK 0x00000009u
#define BACKUP_TXFS_DATA 0x0000000Au

#define STREAM_NORMAL_ATTRIBUTE 0x00000000u
#define STREAM_MODIFIED_WHEN_READ 0x00000001u
#define STREAM_CONTAINS_SECURITY 0x00000002u
#define STREAM_CONTAINS_PROPERTIES 0x00000004u
#define STREAM_SPARSE_ATTRIBUTE 0x00000008u

// 20 bytes before the name (the name starts at cStreamName).
typedef struct _WIN32_STREAM_ID {
    DWORD dwStreamId;
    DWORD dwStreamAttributes;
    LARGE_INTEGER Size;
    DWORD dwStreamNameSize;
    WCHAR cStreamName[1];
} WIN32_STREAM_ID, *LPWIN32_STREAM_ID;

// The streams of BackupRead, in order: the security (with process-security,
// as the handle's access allows), the extended attributes, the data, each
// named stream (":name:$DATA", by name) and the reparse data. BackupWrite
// takes them back; on a volume other than NTFS it drops the extended
// attributes and refuses a named stream with ERROR_PATH_NOT_FOUND (so does
// a host file system that keeps no extended attributes), and every later
// call fails the same way.
BOOL WINAPI BackupRead(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToRead,
                       LPDWORD lpNumberOfBytesRead, BOOL bAbort, BOOL bProcessSecurity,
                       LPVOID* lpContext);
// Skips at most the rest of the current stream's data; FALSE with
// ERROR_SEEK when it skipped less than asked (the counts say how much).
BOOL WINAPI BackupSeek(HANDLE hFile, DWORD dwLowBytesToSeek, DWORD dwHighBytesToSeek,
                       LPDWORD lpdwLowByteSeeked, LPDWORD lpdwHighByteSeeked, LPVOID* lpContext);
BOOL WINAPI BackupWrite(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPDWORD lpNumberOfBytesWritten, BOOL bAbort, BOOL bProcessSecurity,
                        LPVOID* lpContext);

// --- Encrypted files -----------------------------------------------------
// EncryptFileW and DecryptFileW set and clear FILE_ATTRIBUTE_ENCRYPTED of a
// file or folder of an NTFS volume (ERROR_NOT_SUPPORTED elsewhere,
// ERROR_FILE_READ_ONLY for a read-only file); encrypting clears
// FILE_ATTRIBUTE_COMPRESSED. The bytes stay plain on the host: the machine
// has no keys. The raw functions export and import a file in the stand-in's
// own form, not Windows' EFS form: "WSEFSRAW", a 32-bit version (1) and the
// file's attributes, then its streams as BackupRead gives them without
// security (extended attributes, data, named streams). An import makes the
// file (CREATE_FOR_IMPORT; with CREATE_FOR_DIR a folder) and leaves it
// encrypted. Tests may replace the raw functions with a double
// (winsys/testing.h).
#define CREATE_FOR_IMPORT 1u
#define CREATE_FOR_DIR 2u
#define OVERWRITE_HIDDEN 4u

typedef DWORD(WINAPI* PFE_EXPORT_FUNC)(PBYTE pbData, PVOID pvCallbackContext, ULONG ulLength);
typedef DWORD(WINAPI* PFE_IMPORT_FUNC)(PBYTE pbData, PVOID pvCallbackContext, PULONG ulLength);

BOOL WINAPI EncryptFileW(LPCWSTR lpFileName);
BOOL WINAPI DecryptFileW(LPCWSTR lpFileName, DWORD dwReserved);
DWORD WINAPI OpenEncryptedFileRawW(LPCWSTR lpFileName, ULONG ulFlags, PVOID* pvContext);
DWORD WINAPI ReadEncryptedFileRaw(PFE_EXPORT_FUNC pfExportCallback, PVOID pvCallbackContext,
                                  PVOID pvContext);
DWORD WINAPI WriteEncryptedFileRaw(PFE_IMPORT_FUNC pfImportCallback, PVOID pvCallbackContext,
                                   PVOID pvContext);
VOID WINAPI CloseEncryptedFileRaw(PVOID pvContext);
