// Child processes and anonymous pipes.
//
// A child is a real host process. Its command line is split by the rules of
// the C runtime; the program (the first token) is found inside the machine
// (a path, or a bare name searched in the parent's folder, the current
// directory, C:\Windows\System32, C:\Windows and the parent's %PATH%, with
// ".exe" added when the name has no extension) or in the machine profile's
// `programs:` map, whose values are "builtin:cmd" (a command interpreter:
// "/c" runs the command, with the interpreter's quoting, "^" escapes,
// "%NAME%" expansion, redirections and "&", "&&", "||", "|" carried out
// over /bin/sh) or the absolute host path of an executable (any other value
// gives ERROR_BAD_EXE_FORMAT). Nothing else of the host is reached: host
// folders on %PATH% are skipped and links out of the machine are refused.
// A program file is an ELF file (anything else, "#!" scripts included,
// gives ERROR_BAD_EXE_FORMAT); ".bat" and ".cmd" files run as the
// interpreter runs them.
//
// The interpreter knows ECHO, EXIT and REM; every other word names a
// program, found as above (a bare name in the interpreter's own %PATH%), a
// batch file or the interpreter itself. A word that names none gets
// "'<word>' is not recognized as an internal or external command," and
// "operable program or batch file." on standard error and the status 9009
// (a missing folder: "The system cannot find the path specified.", 3). In
// batch files, lines starting with ":" are labels, %0-%9, %~0-%~9 and %*
// are the arguments, "%%" is "%", and commands are not echoed.
//
// Only the standard handles reach the child: those of STARTUPINFOW
// (STARTF_USESTDHANDLES; each must be inheritable, and bInheritHandles
// TRUE, else the child's stream is closed) or the parent's own. A child
// built on the stand-in sees the exact command line it was given, and its
// full 32-bit exit code reaches GetExitCodeProcess. A child killed by a
// signal other than through TerminateProcess ends with 128 + the signal.
// Writing to a pipe whose reader is gone fails with ERROR_NO_DATA (SIGPIPE
// is ignored once a pipe or a child has been made); reading from a pipe
// whose writers are all gone fails with ERROR_BROKEN_PIPE.
#pragma once

#include "winsys/base.h"
#include "winsys/sync.h"

#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u

#define LOGON_WITH_PROFILE 0x00000001u
#define LOGON_NETCREDENTIALS_ONLY 0x00000002u

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// lpEnvironment: null (the parent's environment) or, with
// CREATE_UNICODE_ENVIRONMENT, a UTF-16 block of name=value entries each
// ended by a NUL and the block by an empty entry (without the flag, the
// block is narrow in the ANSI code page). lpCurrentDirectory must name a
// folder (ERROR_DIRECTORY / ERROR_PATH_NOT_FOUND otherwise). A program not
// found fails with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when its
// folder is missing); a file that is no program with ERROR_BAD_EXE_FORMAT.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                           LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
// As CreateProcessW, with a token handle that grants TOKEN_ASSIGN_PRIMARY
// (else ERROR_ACCESS_DENIED). The child's identity is recorded for tests;
// the host process is not switched.
BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                 LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                 DWORD dwCreationFlags, LPVOID lpEnvironment,
                                 LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation);
// The credentials are checked against the machine's accounts
// (ERROR_LOGON_FAILURE); the standard handles of STARTUPINFOW are passed
// whatever their inheritance flag, as Windows does for this call.
BOOL WINAPI CreateProcessWithLogonW(LPCWSTR lpUsername, LPCWSTR lpDomain, LPCWSTR lpPassword,
                                    DWORD dwLogonFlags, LPCWSTR lpApplicationName,
                                    LPWSTR lpCommandLine, DWORD dwCreationFlags,
                                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                    LPSTARTUPINFOW lpStartupInfo,
                                    LPPROCESS_INFORMATION lpProcessInformation);

// An anonymous pipe: a read end and a write end (inheritable when the
// attributes say so). nSize is a hint.
BOOL WINAPI CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe,
                       LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);

// What a pipe (anonymous, or a named-pipe client of CreateFileW) holds
// without taking it: *lpTotalBytesAvail the bytes that a read would get now.
// With a buffer, up to nBufferSize of them are copied (named pipes only; an
// anonymous pipe's bytes cannot be looked at without taking them, so a
// buffer there fails with ERROR_NOT_SUPPORTED). With the other end closed
// and nothing left it fails with ERROR_BROKEN_PIPE, as Windows does; a
// handle that is no pipe gives ERROR_INVALID_FUNCTION. The stand-in's pipes
// carry bytes, not messages: *lpBytesLeftThisMessage is 0.
BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                          LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                          LPDWORD lpBytesLeftThisMessage);

// STILL_ACTIVE while the child runs, then its exit code.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// A handle to the running process `dwProcessId` (any process of the host);
// an id that names no running process, or 0, fails with
// ERROR_INVALID_PARAMETER. The exit code of a process that is not a child of
// this one is STILL_ACTIVE while it runs and 0 once it has ended; waiting on
// such a handle is not supported, and TerminateProcess refuses it
// (ERROR_ACCESS_DENIED).
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// Ends the child; its exit code becomes uExitCode. Fails with
// ERROR_ACCESS_DENIED once it has ended.
BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD WINAPI GetProcessId(HANDLE Process);
