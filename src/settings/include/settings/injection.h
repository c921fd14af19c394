// Data injected into the last certificate entry of a signed PE file: the
// walk to that entry and the reading of the block at the end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_object.h"

namespace Injection {

constexpr std::uint32_t kReadFailed = 0x028B0001;
// The tag before the block's size at the end of the file ('A', 'B', 0, 0).
constexpr std::uint32_t kTag = 0x00004241;

struct AnalysisRecord {
    std::uint32_t securitySizeOffset = 0;  // file offset of the security entry's Size
    std::uint32_t tableSize = 0;           // byte length of the certificate table
    std::uint32_t lastEntryOffset = 0;     // file offset of the last certificate entry
    std::uint32_t lastEntryLength = 0;     // its dwLength, header included
};

// True when the file has a certificate table whose entries chain exactly to
// its end. Throws 0x028B0001 on a read or seek failure.
bool AnalyzeFile(ri_file& file, AnalysisRecord& record);

// True with the block in `data` (exactly as stored); false when there is
// no filled block. A size that does not fit inside the last entry and the
// file is refused before anything is allocated. Throws 0x028B0001 on a
// read or seek failure.
bool ReadInjectedData(ri_file& file, const AnalysisRecord& record, std::vector<std::uint8_t>& data);

// Both steps on the file at `path`; false (and a line in the log saying so)
// when the file carries no injected data.
bool ReadInjectedDataFromFile(const std::u16string& path, std::vector<std::uint8_t>& data);

}  // namespace Injection
