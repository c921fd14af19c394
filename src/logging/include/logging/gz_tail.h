// Checking the tail of a gzip log file made of independent members: which
// bytes the file keeps, and the text of the damaged members after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Logging {

// The bytes of a file, read by offset.
class TailSource {
public:
    virtual ~TailSource() = default;
    virtual std::uint64_t Size() = 0;
    // Up to `count` bytes at `offset` into `buffer`; the number read, 0 at
    // the end, -1 on a read error.
    virtual std::int64_t Read(std::uint64_t offset, void* buffer, std::size_t count) = 0;
};

struct TailVerdict {
    enum Outcome {
        // Every member is whole; empty members at the end may be dropped.
        VALID,
        // Damaged members (or bytes that are no member) follow `keep`.
        DAMAGED,
        // No member header anywhere, or the file cannot be read.
        FAILED
    };
    Outcome outcome = FAILED;
    // The file keeps its bytes before this offset; writing goes on there.
    std::uint64_t keep = 0;
    // The last whole non-empty member before `keep` (length 0: none).
    std::uint64_t lastOffset = 0;
    std::uint64_t lastLength = 0;
    // The inflated text of the damaged members after `keep`, in file order,
    // each up to its first NUL.
    std::string restored;
};

// The most restored text kept; a damaged member inflating to more is cut.
constexpr std::size_t kMaxRestoredText = 0x400000;

// Finds the last member that inflates whole (CRC-32 and length checked) by
// searching member headers (1F 8B 08 00, extra flags 00) backwards from the
// end, through the whole file when needed, then walks the members forward
// from it: the file keeps everything up to the end of the last whole
// non-empty member of that chain. Unlike a fixed window, this never cuts
// a valid member, however large it is or inflates. `debug` (may be empty)
// gets the analysis lines.
TailVerdict VerifyGzipTail(TailSource& source,
                           const std::function<void(const std::string&)>& debug);

}  // namespace Logging
