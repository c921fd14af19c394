// The body of the fuzz target of the installer XML reader, shared with the
// test that replays the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "domain/installer_xml.h"
#include "domain/memory_specification.h"
#include "fs/memory_file.h"

namespace fuzz {

inline void DomainCheck(bool condition) {
    if (!condition) std::abort();
}

inline std::shared_ptr<Common::MemoryFile> FileWith(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
    if (size) file->Write(data, static_cast<std::uint32_t>(size));
    file->Rewind();
    return file;
}

// Any input reads without harm, as an x64 modern machine and an arm64
// legacy one read it: the records read before a failure stay. What was read
// writes out (with and without secrets) and, when that reads back, gives as
// many units.
inline void UnitsFile(const std::uint8_t* data, std::size_t size) {
    for (const char* machine : {"x64 modern", "arm64 legacy"}) {
        const bool x64 = machine[0] == 'x';
        EnterpriseInstaller::MemorySpecification spec;
        auto input = FileWith(data, size);
        try {
            EnterpriseInstaller::ReadUnitsFromFile(*input, spec, x64 ? "x64" : "arm64",
                                                   x64 ? "modern" : "legacy");
        } catch (const Common::Error&) {
        }
        const std::size_t units = spec.Select(nullptr).size();
        for (bool hide : {false, true}) {
            std::shared_ptr<Common::MemoryFile> output(Common::MemoryFile::Create());
            EnterpriseInstaller::WriteUnitsToFile(spec, *output, hide);
            output->Rewind();
            EnterpriseInstaller::MemorySpecification back;
            try {
                EnterpriseInstaller::ReadUnitsFromFile(*output, back, x64 ? "x64" : "arm64",
                                                       x64 ? "modern" : "legacy");
            } catch (const Common::Error&) {
                continue;
            }
            DomainCheck(back.Select(nullptr).size() == units);
        }
    }
}

}  // namespace fuzz
