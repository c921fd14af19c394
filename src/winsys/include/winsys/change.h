// Change notifications of folders: the waitable change handles of
// FindFirstChangeNotificationW and the change records of
// ReadDirectoryChangesW.
//
// A change handle is signalled by the first change that matches its filter
// and stays signalled (a wait does not reset it) until
// FindNextChangeNotification re-arms it. Changes are watched with inotify;
// a watched subtree also covers folders created or moved inside it later
// (and no longer those moved out of it). When changes were lost (the
// kernel's queue overflowed), every change handle is signalled and the next
// ReadDirectoryChangesW call reports the loss (0 bytes).
#pragma once

#include "winsys/base.h"
#include "winsys/file.h"

#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001u
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002u
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004u
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008u
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010u
#define FILE_NOTIFY_CHANGE_LAST_ACCESS 0x00000020u
#define FILE_NOTIFY_CHANGE_CREATION 0x00000040u
#define FILE_NOTIFY_CHANGE_SECURITY 0x00000100u
#define FILE_NOTIFY_CHANGE_ALL 0x0000017Fu

#define FILE_ACTION_ADDED 0x00000001u
#define FILE_ACTION_REMOVED 0x00000002u
#define FILE_ACTION_MODIFIED 0x00000003u
#define FILE_ACTION_RENAMED_OLD_NAME 0x00000004u
#define FILE_ACTION_RENAMED_NEW_NAME 0x00000005u

typedef struct _FILE_NOTIFY_INFORMATION {
    DWORD NextEntryOffset;  // bytes to the next record, 0 for the last
    DWORD Action;           // FILE_ACTION_*
    DWORD FileNameLength;   // bytes, no terminator
    WCHAR FileName[1];      // relative to the watched folder
} FILE_NOTIFY_INFORMATION, *PFILE_NOTIFY_INFORMATION;

typedef void(WINAPI* LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwErrorCode,
                                                      DWORD dwNumberOfBytesTransfered,
                                                      LPOVERLAPPED lpOverlapped);

// INVALID_HANDLE_VALUE with the last error on failure (ERROR_PATH_NOT_FOUND,
// ERROR_FILE_NOT_FOUND, ERROR_DIRECTORY for a file, ERROR_INVALID_PARAMETER
// for an empty filter).
HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree,
                                           DWORD dwNotifyFilter);
HANDLE WINAPI FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree,
                                           DWORD dwNotifyFilter);
BOOL WINAPI FindNextChangeNotification(HANDLE hChangeHandle);
BOOL WINAPI FindCloseChangeNotification(HANDLE hChangeHandle);

// `hDirectory`: a folder opened with FILE_FLAG_BACKUP_SEMANTICS and
// FILE_LIST_DIRECTORY. The first call starts watching; changes made between
// calls are kept for the next one. The call waits until there are changes.
// A buffer too small for the records kept gives success with 0 bytes (the
// changes are then lost, as on Windows). Overlapped calls and completion
// routines are not supported (ERROR_NOT_SUPPORTED).
BOOL WINAPI ReadDirectoryChangesW(HANDLE hDirectory, LPVOID lpBuffer, DWORD nBufferLength,
                                  BOOL bWatchSubtree, DWORD dwNotifyFilter, LPDWORD lpBytesReturned,
                                  LPOVERLAPPED lpOverlapped,
                                  LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
