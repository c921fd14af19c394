// The shell's light-weight path functions (shlwapi). They work on the text
// of a path; only PathIsDirectoryW and the current directory that
// PathSearchAndQualifyW reads touch the machine. Buffers are of MAX_PATH
// characters unless a size is passed. Only '\' separates components here
// ('/' is an ordinary character for these functions).
#pragma once

#include "winsys/base.h"

// PathGetCharTypeW flags.
#define GCT_INVALID 0x0000u
#define GCT_LFNCHAR 0x0001u
#define GCT_SHORTCHAR 0x0002u
#define GCT_WILD 0x0004u
#define GCT_SEPARATOR 0x0008u

// What a character may be in a path: GCT_INVALID for control characters
// (below 0x20) and < > | "; GCT_WILD for * and ?; GCT_SEPARATOR for \ / and
// :; GCT_LFNCHAR alone for characters of long names only (space and
// ; , + = [ ]); GCT_LFNCHAR | GCT_SHORTCHAR for the other printable ASCII
// characters; GCT_LFNCHAR for characters beyond ASCII.
UINT WINAPI PathGetCharTypeW(WCHAR ch);

// Folds the "." and ".." components of `pszPath` into `pszBuf` (MAX_PATH
// characters): "." goes, ".." takes the component before it away and never
// climbs above the root ("C:\", "C:", "\\" of a UNC path or "\"); a trailing
// '\' stays. An empty result is "\". FALSE with ERROR_INVALID_PARAMETER for
// a null argument and with ERROR_FILENAME_EXCED_RANGE when the path or the
// result does not fit MAX_PATH characters (then `pszBuf` is empty).
BOOL WINAPI PathCanonicalizeW(LPWSTR pszBuf, LPCWSTR pszPath);

// The fully qualified form of `pszPath` into `pszBuf` of `cchBuf`
// characters: a path with a drive and root ("C:\...") or a UNC path is
// canonicalized as it is; any other form is resolved as GetFullPathNameW
// does: against the current directory, "\x" against its drive's root, and
// "D:x" against the current directory of drive D (the environment variable
// "=D:" when it names a folder of D, else D's root). The search path is not
// consulted for a bare file name. FALSE when the result does not fit.
BOOL WINAPI PathSearchAndQualifyW(LPCWSTR pszPath, LPWSTR pszBuf, UINT cchBuf);

// 0 for A: ... 25 for Z: when the path begins with a letter and a colon
// (also after "\\?\"); -1 for a UNC path, a path without a drive or null.
int WINAPI PathGetDriveNumberW(LPCWSTR pszPath);

// FILE_ATTRIBUTE_DIRECTORY when the path names an existing folder of the
// machine, else FALSE.
BOOL WINAPI PathIsDirectoryW(LPCWSTR pszPath);

// Appends `pszMore` to the path in `pszPath` (a buffer of MAX_PATH
// characters) with one '\' between them, then canonicalizes. A '\' at the
// start of `pszMore` is skipped; a `pszMore` with a drive ("D:...") or a
// UNC path ("\\server...") replaces the path. FALSE, with `pszPath` left as
// it was, for a null argument or a result that does not fit MAX_PATH
// characters.
BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
