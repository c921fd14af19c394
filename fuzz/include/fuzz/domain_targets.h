// The body of the fuzz target of the installer XML reader, shared with the
// test that replays the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "domain/installer_xml.h"
#include "domain/memory_specification.h"
#include "domain/web_file.h"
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

// Any header lines of a reply read without harm. A number read (a length,
// a range's total) is one the input spells out; the If-Range header sent
// back is one line of printable text; the body ceiling is never 0; and the
// bytes a range reply gives lie inside both the body received and the
// range asked for, whatever the status and sizes.
inline void WebReplyHeaders(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    EnterpriseInstaller::ReplyHeaders headers;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t stop = newline == std::string::npos ? text.size() : newline + 1;
        EnterpriseInstaller::ReadReplyHeaderLine(text.substr(start, stop - start), headers);
        start = stop;
    }
    for (std::uint64_t n : {headers.contentLength, headers.contentRangeTotal})
        DomainCheck(n == 0 || text.find(std::to_string(n)) != std::string::npos);
    const std::string ifRange = EnterpriseInstaller::IfRangeHeader(headers.etag);
    DomainCheck(ifRange.empty() || ifRange.rfind("If-Range: ", 0) == 0);
    for (char c : ifRange) DomainCheck(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    const std::uint64_t fallback = 64 * 1024 * 1024;
    const std::uint64_t ceiling = EnterpriseInstaller::BodyCeiling(headers.contentRangeTotal,
                                                                   headers.contentLength, fallback);
    DomainCheck(ceiling != 0);
    const std::uint64_t total =
        headers.contentRangeTotal ? headers.contentRangeTotal : headers.contentLength;
    for (long status : {200L, 206L, 416L}) {
        for (std::uint64_t position : {std::uint64_t{0}, total / 2, total}) {
            const std::uint64_t end = total - position < 4096 ? total : position + 4096;
            for (std::uint64_t received :
                 {std::uint64_t{0}, end - position, total, total + 1, ceiling}) {
                const auto slice =
                    EnterpriseInstaller::SliceOfRangeReply(status, position, end, received);
                DomainCheck(slice.count <= end - position);
                DomainCheck(slice.offset <= received && slice.count <= received - slice.offset);
            }
        }
    }
}

}  // namespace fuzz
