// The tail check of gzip log files.
#include "logging/gz_tail.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Logging {

namespace {

constexpr std::size_t kWindow = 0x20000;
constexpr std::size_t kHeader = 10;
// Candidates inflated while searching backwards for a whole member; past
// this many (a file full of false headers) the search gives up.
constexpr int kMaxCandidates = 4096;

bool IsHeader(const unsigned char* b) {
    return b[0] == 0x1F && b[1] == 0x8B && b[2] == 0x08 && b[3] == 0x00 && b[8] == 0x00;
}

// The offset of the last member header that begins before `before` and
// lies wholly in the file, or -1 (-2 on a read error).
std::int64_t FindHeaderBefore(TailSource& source, std::uint64_t size, std::uint64_t before) {
    std::vector<unsigned char> buffer;
    if (size < kHeader) return -1;
    std::uint64_t last = std::min<std::uint64_t>(before, size - kHeader + 1);
    while (last > 0) {
        std::uint64_t start = last > kWindow ? last - kWindow : 0;
        std::size_t count = static_cast<std::size_t>(last - start) + kHeader - 1;
        buffer.resize(count);
        std::size_t got = 0;
        while (got < count) {
            std::int64_t n = source.Read(start + got, buffer.data() + got, count - got);
            if (n < 0) return -2;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        for (std::size_t i = static_cast<std::size_t>(last - start); i-- > 0;)
            if (i + kHeader <= got && IsHeader(buffer.data() + i))
                return static_cast<std::int64_t>(start + i);
        last = start;
    }
    return -1;
}

// The offset of the first member header at or after `from`, or -1.
std::int64_t FindHeaderFrom(TailSource& source, std::uint64_t size, std::uint64_t from) {
    std::vector<unsigned char> buffer(kWindow + kHeader - 1);
    while (from + kHeader <= size) {
        std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - from));
        std::size_t got = 0;
        while (got < count) {
            std::int64_t n = source.Read(from + got, buffer.data() + got, count - got);
            if (n <= 0) return -1;
            got += static_cast<std::size_t>(n);
        }
        for (std::size_t i = 0; i + kHeader <= got; ++i)
            if (IsHeader(buffer.data() + i)) return static_cast<std::int64_t>(from + i);
        if (got < kHeader) return -1;
        from += got - (kHeader - 1);
    }
    return -1;
}

struct Member {
    bool whole = false;     // inflated to its trailer, CRC-32 and length right
    std::uint64_t end = 0;  // the offset after its trailer (when whole)
    std::uint64_t length = 0;
};

// Inflates the member at `offset` up to its end or the first fault. With
// `text`, its inflated bytes up to the first NUL are appended there, while
// the text stays below kMaxRestoredText.
Member InflateMember(TailSource& source, std::uint64_t offset, std::string* text) {
    Member m;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return m;
    std::vector<unsigned char> in(0x10000);
    std::vector<unsigned char> out(0x10000);
    std::uint64_t position = offset;
    bool nul = false;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0) {
            std::int64_t n = source.Read(position, in.data(), in.size());
            if (n <= 0) break;
            position += static_cast<std::uint64_t>(n);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        std::size_t produced = out.size() - z.avail_out;
        m.length += produced;
        if (text && !nul && produced) {
            const unsigned char* zero =
                static_cast<const unsigned char*>(std::memchr(out.data(), 0, produced));
            std::size_t take = zero ? static_cast<std::size_t>(zero - out.data()) : produced;
            nul = zero != nullptr;
            std::size_t room =
                text->size() < kMaxRestoredText ? kMaxRestoredText - text->size() : 0;
            text->append(reinterpret_cast<const char*>(out.data()), std::min(take, room));
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0) rc = Z_OK;  // needs more input
    }
    if (rc == Z_STREAM_END) {
        m.whole = true;
        m.end = position - z.avail_in;
    }
    inflateEnd(&z);
    return m;
}

std::string Hex(const char* format, std::uint64_t value) {
    char line[96];
    std::snprintf(line, sizeof line, format, static_cast<unsigned long>(value));
    return line;
}

}  // namespace

TailVerdict VerifyGzipTail(TailSource& source,
                           const std::function<void(const std::string&)>& debug) {
    auto say = [&](const std::string& line) {
        if (debug) debug(line);
    };
    TailVerdict verdict;
    const std::uint64_t size = source.Size();
    say(Hex("@@ verifying chunks in last %08lX bytes", std::min<std::uint64_t>(size, kWindow)));

    // The last member that inflates whole and holds text.
    std::int64_t start = -1;
    std::int64_t earliest = -1;
    Member first;
    int candidates = 0;
    for (std::uint64_t before = size;;) {
        std::int64_t at = FindHeaderBefore(source, size, before);
        if (at == -2) return verdict;
        if (at < 0) break;
        earliest = at;
        say(Hex("@@ analyzing chunk at %08lX", static_cast<std::uint64_t>(at)));
        Member m = InflateMember(source, static_cast<std::uint64_t>(at), nullptr);
        say(Hex("@@ InflateLastChunk returned %li", m.length));
        if (m.whole && m.length > 0) {
            say("@@ chunk is valid");
            start = at;
            first = m;
            break;
        }
        say(m.whole ? "@@ drop empty chunk" : "@@ chunk is damaged");
        if (++candidates >= kMaxCandidates) break;
        before = static_cast<std::uint64_t>(at);
    }
    if (earliest < 0) return verdict;  // not one member header in the file

    // Forward from it along the member boundaries: the file keeps the
    // chain of whole members up to its last non-empty one.
    std::uint64_t keep = 0;
    if (start >= 0) {
        keep = first.end;
        verdict.lastOffset = static_cast<std::uint64_t>(start);
        verdict.lastLength = first.length;
        std::uint64_t pos = first.end;
        unsigned char header[kHeader];
        while (pos + kHeader <= size && source.Read(pos, header, kHeader) == kHeader &&
               IsHeader(header)) {
            Member m = InflateMember(source, pos, nullptr);
            if (!m.whole) break;
            if (m.length > 0) {
                keep = m.end;
                verdict.lastOffset = pos;
                verdict.lastLength = m.length;
            }
            pos = m.end;
        }
    } else if (candidates >= kMaxCandidates) {
        keep = static_cast<std::uint64_t>(earliest);
    }

    // What follows is cut; the text of its members is restored.
    bool damaged = false;
    std::uint64_t covered = keep;
    int restoring = 0;
    for (std::uint64_t from = keep; from < size && restoring++ < kMaxCandidates;) {
        std::int64_t at = FindHeaderFrom(source, size, from);
        if (at < 0) break;
        if (static_cast<std::uint64_t>(at) != covered) damaged = true;
        Member m = InflateMember(source, static_cast<std::uint64_t>(at), &verdict.restored);
        if (m.whole) {
            covered = m.end;
            from = m.end;
        } else {
            damaged = true;
            from = static_cast<std::uint64_t>(at) + 1;
        }
    }
    if (covered != size) damaged = true;
    verdict.keep = keep;
    verdict.outcome = damaged ? TailVerdict::DAMAGED : TailVerdict::VALID;
    if (keep < size) say(Hex("@@ truncate file to size %08lX", keep));
    return verdict;
}

}  // namespace Logging
