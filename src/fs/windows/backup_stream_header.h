// The WIN32_STREAM_ID header of the Windows backup format (20 bytes,
// little-endian) and a follower of stream boundaries in bytes passing by.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

struct BackupStreamHeader {
    static constexpr std::uint32_t kSize = 20;
    std::uint32_t id = 0;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;  // data bytes after the name
    std::uint32_t nameSize = 0;

    static BackupStreamHeader Parse(const unsigned char* p) {
        auto get32 = [p](int at) {
            return static_cast<std::uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) |
                                              (static_cast<std::uint32_t>(p[at + 3]) << 24));
        };
        BackupStreamHeader h;
        h.id = get32(0);
        h.attributes = get32(4);
        h.size = get32(8) | (static_cast<std::uint64_t>(get32(12)) << 32);
        h.nameSize = get32(16);
        return h;
    }
    // Name and data: what follows the header, saturated.
    std::uint64_t Rest() const {
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        return size > max - nameSize ? max : size + nameSize;
    }
};

// Follows the stream boundaries of a sequence fed in pieces of any size.
class BackupStreamBoundary {
public:
    void Feed(const unsigned char* p, std::uint64_t n) {
        while (n) {
            if (m_left == 0) {
                const auto take =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 20 - m_have));
                std::copy(p, p + take, m_header + m_have);
                m_have += take;
                p += take;
                n -= take;
                if (m_have == BackupStreamHeader::kSize) {
                    m_left = BackupStreamHeader::Parse(m_header).Rest();
                    m_have = 0;
                }
                continue;
            }
            const std::uint64_t take = std::min(n, m_left);
            m_left -= take;
            p += take;
            n -= take;
        }
    }
    // True between streams: no header or stream begun and not ended.
    bool AtBoundary() const { return m_have == 0 && m_left == 0; }

private:
    unsigned char m_header[BackupStreamHeader::kSize] = {};
    std::uint32_t m_have = 0;
    std::uint64_t m_left = 0;
};
