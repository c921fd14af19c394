// Windows paths of the sandbox machine and the host paths behind them.
//
// C:\ is <root>/drive_c; another drive letter X: is <root>/drive_x when the
// profile has that volume (else ERROR_PATH_NOT_FOUND). Accepted forms:
//   C:\a\b   c:/a/b   \\?\C:\a\b   \??\C:\a\b   \\.\C:\a\b
//   \a\b     (the root of the current directory's drive)
//   a\b, .\a (relative to the current directory), C:a (drive-relative)
// Names compare without case as on NTFS: each component is matched against
// the existing entries of its folder (an existing entry's spelling wins; a
// new name keeps the caller's spelling). Trailing dots and spaces of a
// component are dropped, as Windows does. A component of 8.3 form that
// matches no entry names the entry whose short name it is. "." and ".." are resolved
// lexically; ".." above a drive's root stays at the root.
//
// Nothing outside the machine is reachable: a symbolic link that leads out
// of the machine root fails with ERROR_ACCESS_DENIED; UNC paths
// (\\server\share) fail with ERROR_BAD_NETPATH; paths starting with "/"
// (host paths) with ERROR_PATH_NOT_FOUND; names with characters Windows
// forbids (< > : " | ? * and control characters) with ERROR_INVALID_NAME.
// NUL (any case, in any folder, with or without an extension) is the null
// device; CON, AUX, PRN, COMn and LPTn are refused with ERROR_ACCESS_DENIED.
//
// The program's own folder: when the program file lies inside a drive
// folder of the machine, it is seen at its mapped path. Otherwise its real
// folder is shown read-only at C:\HostProgram (kProgramMount), so that the
// program can open its own file by its Windows path.
//
// The current directory is a Windows path kept by the process. It starts
// as the mapped host working directory when that lies inside the machine,
// else as C:\Windows\System32 (where a program started by the system
// begins).
#pragma once

#include <string>
#include <string_view>

#include "winsys/base.h"

namespace winsys {

inline constexpr char16_t kProgramMount[] = u"C:\\HostProgram";

struct MappedPath {
    std::string hostPath;        // absolute host path (UTF-8); "/dev/null" for NUL
    std::u16string windowsPath;  // the full Windows path, existing spellings applied
    bool nullDevice = false;     // NUL
    bool readOnly = false;       // inside the read-only program folder
    bool exists = false;         // the host path exists now
    bool isDirectory = false;    // ... and is a folder
    bool parentExists = false;   // the folder that would hold it exists
};

// Maps `windowsPath`; on failure sets the last error (see above) and returns
// false. Neither creates nor changes anything.
bool MapPath(std::u16string_view windowsPath, MappedPath* out);

// Maps `name`, one component, inside `folder`, an existing folder that
// MapPath mapped: the same result as MapPath of the folder's path joined
// with the name, from one look-up in the folder instead of a walk from the
// drive's root. Names that are not one plain component (separators, ".",
// "..", trailing dots or spaces, device names, forbidden characters) take
// MapPath's walk. The folder's mapping must still hold: a caller keeps one
// only while nothing else renames the folders it names.
bool MapPathIn(const MappedPath& folder, std::u16string_view name, MappedPath* out);

// The full Windows path of `windowsPath` (relative forms resolved against
// the current directory, "." and ".." applied, separators made "\"), as
// GetFullPathNameW computes it: lexical, no file system access. Fails with
// the errors of MapPath for forms it refuses.
bool FullWindowsPath(std::u16string_view windowsPath, std::u16string* out);

// The Windows path of a host path inside the machine (a drive folder or the
// program folder); false when it lies outside.
bool HostToWindowsPath(const std::string& hostPath, std::u16string* out);

// The process's current directory (a full Windows path, no trailing "\"
// except for a drive root such as "C:\").
std::u16string CurrentDirectory();
// Sets it; the folder must exist (ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND / ERROR_DIRECTORY otherwise).
bool SetCurrentDirectoryPath(std::u16string_view windowsPath);

// The program file: its host path and Windows path.
const std::string& ProgramHostPath();
const std::u16string& ProgramWindowsPath();

// UTF-8 and UTF-16 conversions of path text.
std::string PathToUtf8(std::u16string_view s);
std::u16string PathFromUtf8(std::string_view s);

// Upper-cases one UTF-16 unit as NTFS compares names (ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic).
char16_t PathUpcase(char16_t c);
bool PathNamesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace winsys
