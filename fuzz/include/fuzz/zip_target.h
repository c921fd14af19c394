// The body of the ZIP reader's fuzz target, shared with the test that
// replays the seed corpus: any input opens (or not) without harm, and every
// entry of an archive that opens is listed, looked up by name and read to
// its end in two chunk sizes, which give the same bytes and the same verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zip_file.h"

namespace fuzz {

inline bool ReadZipEntry(Common::archive_dir& dir, Common::archive_iterator& it, std::size_t chunk,
                         std::string& out) {
    Common::ref_ptr<Common::sized_input> file(dir.OpenI(&it, 0));
    if (!file) return false;
    char buffer[4096];
    if (chunk > sizeof buffer) chunk = sizeof buffer;
    // A stream never delivers more than its size, plus one read that ends it.
    std::uint64_t limit = file->GetSize();
    for (;;) {
        std::size_t count = 0;
        file->Read(buffer, chunk, &count);
        if (count == 0) break;
        out.append(buffer, count);
        if (out.size() > limit) __builtin_trap();
    }
    return file->IsOk();
}

inline void Zip(const std::uint8_t* data, std::size_t size) {
    Common::ref_ptr<Common::archive_dir> dir(
        Common::OpenZipFile(Common::OpenMemoryInput(data, size, false)));
    if (!dir) return;
    Common::ref_ptr<Common::archive_iterator> it(dir->GetIterator());
    if (!it) return;
    for (int n = 0; n < 64; ++n) {
        std::u16string name = it->GetName();
        Common::ref_ptr<Common::archive_iterator> found(dir->GetIterator(name.c_str()));
        std::string whole, bytes;
        bool a = ReadZipEntry(*dir, *it, 4096, whole);
        bool b = ReadZipEntry(*dir, *it, 7, bytes);
        if (a != b || whole != bytes) __builtin_trap();
        if (!it->Next()) break;
    }
}

}  // namespace fuzz
