// Reading data injected behind the certificate of a signed installer file.
// The certificate table is not covered by the file's signature, so the
// block is opaque input: every length is checked before it is used.
#include "settings/injection.h"

#include <cstring>
#include <memory>

#include "core/messages.h"
#include "core/text.h"
#include "fs/file_utils.h"
#include "logging/logging.h"

WI_SOURCE_FILE("enterprise/common/injection/injection");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace Injection {

namespace {

constexpr char kUnfilled[] = "incipiens";

void Check(ri_file& file, const char* function, std::uint32_t line) {
    if (file.IsOk()) return;
    Common::Error e = Common::Error::ErrorWithText(
        Common::ErrorLocation{WI_LOCATION_CODE(line), kWiSourcePath, function, line}, kReadFailed,
        Common::GetMessageText(5369));
    e.AddCause(file.TakeLastError());
    throw e;
}

std::uint32_t ReadU32(ri_file& file, const char* function) {
    unsigned char b[4];
    file.Read(b, 4);
    Check(file, function, __LINE__);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint16_t ReadU16(ri_file& file, const char* function) {
    unsigned char b[2];
    file.Read(b, 2);
    Check(file, function, __LINE__);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

void SeekTo(ri_file& file, std::uint64_t offset, const char* function) {
    file.SeekBegin(offset);
    Check(file, function, __LINE__);
}

}  // namespace

bool AnalyzeFile(ri_file& file, AnalysisRecord& record) {
    const char* f = "Injection::AnalyzeFile";
    SeekTo(file, 0, f);
    if (ReadU16(file, f) != 0x5A4D) return false;
    SeekTo(file, 0x3C, f);
    const std::uint32_t pe = ReadU32(file, f);
    SeekTo(file, pe, f);
    if (ReadU32(file, f) != 0x00004550) return false;
    SeekTo(file, std::uint64_t{pe} + 24, f);
    const std::uint16_t magic = ReadU16(file, f);
    std::uint32_t directory;
    if (magic == 0x10B)
        directory = 128;
    else if (magic == 0x20B)
        directory = 144;
    else
        return false;
    const std::uint64_t entry = std::uint64_t{pe} + 24 + directory;
    SeekTo(file, entry, f);
    const std::uint32_t tableOffset = ReadU32(file, f);
    const std::uint32_t tableSize = ReadU32(file, f);
    record.securitySizeOffset = static_cast<std::uint32_t>(entry + 4);
    record.tableSize = tableSize;
    if (tableOffset == 0 || tableSize == 0) return false;
    const std::uint64_t tableEnd = std::uint64_t{tableOffset} + tableSize;
    std::uint64_t offset = tableOffset;
    while (true) {
        SeekTo(file, offset, f);
        const std::uint32_t length = ReadU32(file, f);
        if (length == 0) return false;
        const std::uint64_t next = offset + ((std::uint64_t{length} + 7) & ~std::uint64_t{7});
        if (next == tableEnd) {
            record.lastEntryOffset = static_cast<std::uint32_t>(offset);
            record.lastEntryLength = length;
            return true;
        }
        if (next > tableEnd) return false;
        offset = next;
    }
}

bool ReadInjectedData(ri_file& file, const AnalysisRecord& record,
                      std::vector<std::uint8_t>& data) {
    const char* f = "Injection::ReadInjectedData";
    const std::uint64_t fileSize = file.SeekEnd(0);
    Check(file, f, __LINE__);
    if (fileSize < 8) return false;
    file.SeekEnd(-8);
    Check(file, f, __LINE__);
    if (ReadU32(file, f) != kTag) return false;
    const std::uint32_t size = ReadU32(file, f);
    // In 64 bits, so that a size near 4 GiB cannot wrap past the check; the
    // block must also lie inside the file.
    const std::uint64_t span = std::uint64_t{size} + 8;
    if (span >= record.lastEntryLength || span > fileSize) return false;
    file.SeekEnd(-static_cast<std::int64_t>(span));
    Check(file, f, __LINE__);
    if (size >= sizeof kUnfilled - 1) {
        char head[sizeof kUnfilled - 1];
        file.Read(head, sizeof head);
        Check(file, f, __LINE__);
        if (std::memcmp(head, kUnfilled, sizeof head) == 0) return false;
        file.SeekEnd(-static_cast<std::int64_t>(span));
        Check(file, f, __LINE__);
    }
    data.resize(size);
    if (size) {
        file.Read(data.data(), size);
        Check(file, f, __LINE__);
    }
    return true;
}

bool ReadInjectedDataFromFile(const std::u16string& path, std::vector<std::uint8_t>& data) {
    std::unique_ptr<si_file> opened(FileUtils::OpenFileI(path, true));
    auto* file = dynamic_cast<ri_file*>(opened.get());
    AnalysisRecord record;
    if (file && AnalyzeFile(*file, record) && ReadInjectedData(*file, record, data)) return true;
    const std::string line = "No injected data: '" + Core::TryConvertToUtf8(path) +
                             (file && record.lastEntryLength ? "' carries no filled data block."
                                                             : "' is not a signed PE file.");
    Logging::WriteText(nullptr, 2, line.c_str(), line.size());
    return false;
}

}  // namespace Injection
