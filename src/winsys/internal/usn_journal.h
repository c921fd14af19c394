// The change journals of the machine's NTFS volumes (winsys/ntfile.h says
// what they hold and how they are read).
//
// One file per volume, <root>/.winsys/usn/<letter>.journal, shared by every
// process of the machine: a 4 KiB header (mapped by each process) and the
// records, the record of USN u at offset 4096 + u - base. Appends and reads
// take an flock of the file (exclusive, shared) and, inside a process, a
// mutex, so a record is written whole under one USN and the header is read
// and changed by one holder at a time. Dropping the oldest records punches a
// hole in the file (its size stays; the blocks are freed).
#pragma once

#include <string>

#include "internal/files.h"
#include "winsys/ntfile.h"

namespace winsys {

// Adds `reasons` to what the open `file` changed; a record when one of them
// is new for the open. A stream's change counts for its file (pass the
// USN_REASON_NAMED_* reasons for it).
void RecordFileChange(FileObject& file, DWORD reasons);
// The close record of an open that changed its file (FileObject::Close).
void RecordFileClose(FileObject& file);
// A change by name (the file `hostPath`, Windows path `windowsPath`): its
// record and the close record. `st` is the file's lstat, taken before a
// deletion.
void RecordPathChange(const std::string& hostPath, const std::u16string& windowsPath,
                      const struct stat& st, DWORD reasons);
// A rename: the old name's record (taken before the rename, `before`), then
// the new name's and its close record.
void RecordRename(const std::string& oldHost, const std::u16string& oldWindows,
                  const struct stat& before, const std::string& newHost,
                  const std::u16string& newWindows);

// The control codes on a volume handle of drive `letter`.
BOOL QueryUsnJournal(char16_t letter, void* out, DWORD outSize, LPDWORD returned);
BOOL ReadUsnJournal(char16_t letter, const void* in, DWORD inSize, void* out, DWORD outSize,
                    LPDWORD returned);
BOOL CreateUsnJournal(char16_t letter, const void* in, DWORD inSize);
BOOL DeleteUsnJournal(char16_t letter, const void* in, DWORD inSize);

}  // namespace winsys
