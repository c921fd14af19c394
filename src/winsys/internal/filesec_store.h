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
// After the calling thread made the object `path`: the owner of a new
// object is the token's default owner, which is the Administrators group
// (what an object without an entry answers) for a member of it and the
// user otherwise.
void RecordNewObjectOwner(const std::u16string& path);
// After the object `path` was made with the security descriptor `sd` of
// its creator: the descriptor's owner, group and DACL, where present,
// become the object's own. False with the last error set when they cannot
// be stored.
bool ApplyCreationSecurity(const std::u16string& path, void* sd);

}  // namespace winsys
