// What the machine keeps of a file besides its bytes, and where.
//
// One host extended attribute, user.winsys.attrib, holds the small things:
// the kept attribute bits (4 bytes, little-endian), then optionally a flags
// byte and, by its bits, the 8.3 short name (a length byte and at most 12
// UTF-16 units) and the tag of the file's extras (8 bytes) with the size of
// its extended attributes (4 bytes). A value of 4 bytes is the older form
// and reads the same. A listing gets all of it from the one read per entry
// that it makes for the attributes anyway.
//
// The extras of a file, its named data streams and its NT extended
// attributes, are kept beside it in the machine's own folder
// <root>/.winsys/extras/<device>-<inode>-<tag>/: a stream named N is the file
// "s.<N encoded>" there, the extended attributes the file "ea" (the
// FILE_FULL_EA_INFORMATION list NtQueryEaFile gives). The folder's name
// holds the file's identity and a random tag kept in the file's attribute,
// so a rename or a hard link keeps the extras, a new file that reuses a
// deleted one's inode does not find them, and a host copy that keeps
// extended attributes (cp -a) does not share them. Host extended attributes
// hold at most about 4 KiB per file on ext4, so nothing large is kept in
// them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys {

struct KeptMeta {
    bool present = false;  // the attribute exists
    DWORD attributes = 0;  // the kept attribute bits
    std::u16string shortName;
    std::uint64_t extrasTag = 0;  // 0: no extras
    DWORD eaSize = 0;
};

// The file's kept metadata (false when it has none or it cannot be read).
bool ReadKeptMeta(const std::string& hostPath, int fd, KeptMeta* meta);
// The Windows attributes of a host entry from its lstat and its kept
// metadata, already read.
DWORD AttributesOfStat(const struct stat& lst, const std::string& hostPath, const KeptMeta& meta);
// Writes it whole; false with the last error set.
bool WriteKeptMeta(const std::string& hostPath, int fd, const KeptMeta& meta);

// --- What a volume holds ---------------------------------------------------
// Named streams, extended attributes and a change journal: NTFS volumes of
// the profile. Short names: NTFS and FAT volumes. By the drive letter of a
// full Windows path ("C:\..."); false for other forms.
bool VolumeHoldsStreams(const std::u16string& windowsPath);
bool VolumeHoldsShortNames(const std::u16string& windowsPath);

// --- Named streams -----------------------------------------------------------
// Splits "dir\file:name" or "dir\file:name:$DATA" into the file's path and
// the stream's name. True when the path names a stream (a name of ":$DATA"
// alone names the unnamed stream: *stream is then empty). False when it
// names no stream. *error is set (ERROR_INVALID_NAME) for a stream part
// that is not a valid name of a data stream.
bool SplitStreamPath(std::u16string_view path, std::u16string* file, std::u16string* stream,
                     DWORD* error);

// The extras folder of the file (fd or its host path), made when `create`
// (the tag is then stored in the file's attribute). Empty when it has none,
// or on failure with the last error set (ERROR_NOT_SUPPORTED when the host
// file system keeps no extended attributes).
std::string ExtrasFolder(const std::string& hostPath, int fd, bool create);
// The host path of stream `name` in an extras folder (the name compared
// without case: an existing stream's spelling wins).
std::string StreamFile(const std::string& folder, const std::u16string& name);

struct NamedStream {
    std::u16string name;  // as it was created
    std::string hostPath;
    std::uint64_t size = 0;
};
// The named streams of a file, by name.
std::vector<NamedStream> ListStreams(const std::string& hostPath, int fd);

// Read before the file's last name goes: the extras folder to drop once it
// is gone (empty when there is nothing to drop, also for a file with more
// hard links).
std::string ExtrasToDrop(const std::string& hostPath, const struct stat& st);
void DropExtras(const std::string& folder);
// Drops the named streams and extended attributes of a file that stays (an
// overwrite).
void ClearExtras(const std::string& hostPath, int fd);

// Copies the named streams and extended attributes of one open file to
// another (CopyFileW); a destination that cannot hold them drops them.
void CopyExtras(const std::string& fromHost, int fromFd, const std::string& toHost, int toFd,
                const std::u16string& toWindowsPath);

// --- Extended attributes ---------------------------------------------------------
// The file's extended attributes as a FILE_FULL_EA_INFORMATION list (empty
// when it has none).
bool ReadEas(const std::string& hostPath, int fd, std::vector<BYTE>* list);
// Replaces or adds the attributes of `list` (an entry with an empty value
// removes its name); ERROR_EA_LIST_INCONSISTENT for a malformed list.
bool WriteEas(const std::string& hostPath, int fd, const BYTE* list, DWORD size);
// Checks a FILE_FULL_EA_INFORMATION list.
bool ValidEaList(const BYTE* list, DWORD size);

// --- Short names -------------------------------------------------------------------
// Whether `name` is a valid 8.3 name (letter case aside): it then is its
// own short name.
bool IsShortNameForm(std::u16string_view name);
// The short name a new entry (host name `leaf`, Windows name `longName`) of
// the host folder `folderHost` gets, taken for it in the folder's index of
// short names: empty for a name of 8.3 form, else NAME~N.EXT unused in the
// folder (the entry with inode `self` aside), by the NTFS rule.
std::u16string MakeShortName(const std::string& folderHost, const std::string& leaf,
                             std::u16string_view longName, ino_t self);
// Writes the kept metadata of a new entry: `attributes` and, on a volume
// with short names and for a name not of 8.3 form, its short name. Writes
// nothing when there is no short name to keep and not `storeAlways`.
bool StoreNewEntryMeta(const std::string& hostPath, int fd, const std::u16string& windowsPath,
                       DWORD attributes, bool storeAlways);
// After an entry was renamed to `windowsPath` (host path `hostPath`): the
// short name of its new name in its new folder.
void RenameShortName(const std::string& hostPath, const std::u16string& windowsPath);
// SetFileShortNameW: takes `shortName` (of 8.3 form; empty: none) for the
// entry in its folder's index and keeps it; ERROR_ALREADY_EXISTS when
// another entry has it.
bool SetShortName(const std::string& hostPath, int fd, const std::u16string& shortName);
// The entry of host folder `dir` whose short name is `name` (without
// case), from the folder's index; empty when none.
std::string FindByShortName(const std::string& dir, std::u16string_view name);
// The short name of an existing entry: its own name when it is of 8.3 form
// (a short name kept from an earlier name is then not read), else its kept
// one, else empty.
std::u16string ShortNameOf(const std::string& hostPath, std::u16string_view longName);

}  // namespace winsys
