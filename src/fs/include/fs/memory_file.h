// A random-access read-write file kept in memory, up to 1 GiB.
#pragma once

#include "fs/file_object.h"

namespace Common {

class MemoryFile : public rio_file {
public:
    static constexpr std::uint64_t kCapacity = 0x40000000ull;

    // A new empty file, owned by the caller.
    static MemoryFile* Create();

    // The first byte of the contents, or null when the file is empty; valid
    // until the next write or truncation.
    virtual const void* GetData() = 0;
};

}  // namespace Common
