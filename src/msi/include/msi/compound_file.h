// The structure check of a package's compound file, made before the file
// reaches the installer database library, which trusts the structure: a
// stream whose sector chain is broken makes it dereference a stream that
// could not be opened, a damaged string pool a column name it lacks.
#pragma once

#include <cstdint>
#include <string>

namespace EnterpriseInstaller::Msi {

// The bytes of a compound file, read at any offset.
class CompoundFileSource {
public:
    CompoundFileSource() = default;
    CompoundFileSource(const CompoundFileSource&) = delete;
    CompoundFileSource& operator=(const CompoundFileSource&) = delete;
    virtual ~CompoundFileSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Up to `size` bytes from `offset` into `out`; the number given.
    virtual std::uint32_t Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) = 0;
};

// The first defect of the compound file's structure, in words; "" when
// it is whole: sectors of 512 or 4096 bytes and the cutoff of 4096; every
// link of the allocation tables a block of its table or a mark; the chains
// of the directory, the mini stream and every stream inside their table
// and the file, without a loop, long enough for the stream's size (a small
// stream's exactly so, inside the mini stream's size); the string pool's
// strings inside the string data; the names of the tables and columns in
// the pool and each table's columns numbered 1 to n. A file that is no
// compound file at all, or one shorter than its header, gets "": the
// library refuses it cleanly.
std::string FindCompoundFileDefect(CompoundFileSource& source);

// Throws kMsiOpenFailed "Cannot open MSI database '<path>'", caused by a
// damaged structure (kMsiDamagedPackage), when the package at `path` has a defect
// that FindCompoundFileDefect finds. A file that cannot be opened or read
// passes: opening the database reports that with its own result.
void CheckPackageStructure(const std::u16string& path);

}  // namespace EnterpriseInstaller::Msi
