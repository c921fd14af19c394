// The kept security of files and folders follows their names: a rename
// carries an object's entry (and those of everything below a folder), a
// deletion drops it, so a new object made at a deleted one's path starts
// with nothing of its own.
#pragma once

#include <string>

namespace winsys {

// After `from` was renamed to `to` (full Windows paths).
void MoveFileSecurity(const std::u16string& from, const std::u16string& to);
// After `path` was deleted.
void DropFileSecurity(const std::u16string& path);

}  // namespace winsys
