// The in-memory file.
#include "fs/memory_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

// Implements a file whose contents live in a growing string. Reads, writes and seeks share one
// position, which may lie beyond the end: reading there yields 0 bytes, and writing there first
// fills the gap with zeros. Once an error is recorded, Read, Write and Truncate do nothing until
// it is taken.
WI_SOURCE_FILE("core/file/memory_file");

namespace {

class MemoryFileImpl final : public Common::MemoryFile {
public:
    using ri_file::Read;
    using ro_file::Write;

    // The pointer goes stale once a Write or Truncate changes the size, as the string may move its
    // storage.
    const void* GetData() override { return m_data.empty() ? nullptr : m_data.data(); }

    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
        *read = 0;
        if (!IsOk() || size == 0 || m_position >= m_data.size()) return;
        const std::uint64_t n = std::min<std::uint64_t>(size, m_data.size() - m_position);
        std::memcpy(buffer, m_data.data() + m_position, n);
        m_position += n;
        *read = static_cast<std::uint32_t>(n);
    }

    void Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override {
        *written = 0;
        // A full file writes 0 bytes without an error here; the two-argument Write turns that
        // shortfall into kDiskFull.
        if (!IsOk() || size == 0 || m_position >= kCapacity) return;
        const std::uint64_t n = std::min<std::uint64_t>(size, kCapacity - m_position);
        try {
            // With 4 bytes stored and the position at 10, writing 3 bytes resizes to 13 and leaves
            // zeros at 4 to 9.
            if (m_position + n > m_data.size()) m_data.resize(m_position + n, '\0');
        } catch (const std::bad_alloc&) {
            RecordError(WI_LOCATION_AT("`anonymous-namespace'::MemoryFileImpl::Write", __LINE__),
                        FileErrors::kNotEnoughMemory);
            return;
        }
        std::memcpy(m_data.data() + m_position, buffer, n);
        m_position += n;
        *written = static_cast<std::uint32_t>(n);
    }

    void Truncate(std::uint64_t size) override {
        // Grows as well as shrinks, and leaves the position where it was.
        if (!IsOk() || size == m_data.size()) return;
        if (size > kCapacity) {
            RecordError(WI_LOCATION_AT("`anonymous-namespace'::MemoryFileImpl::Truncate", __LINE__),
                        FileErrors::kWriteError);
            return;
        }
        try {
            m_data.resize(size, '\0');
        } catch (const std::bad_alloc&) {
            RecordError(WI_LOCATION_AT("`anonymous-namespace'::MemoryFileImpl::Truncate", __LINE__),
                        FileErrors::kNotEnoughMemory);
        }
    }

    std::uint64_t SeekBegin(std::uint64_t offset) override { return m_position = offset; }
    std::uint64_t SeekCurrent(std::int64_t delta) override {
        // Unsigned wrap-around makes negative steps work: from 10, a delta of -4 gives 6.
        return m_position += static_cast<std::uint64_t>(delta);
    }
    std::uint64_t SeekEnd(std::int64_t delta) override {
        return m_position = m_data.size() + static_cast<std::uint64_t>(delta);
    }
    // Answers directly, without the seeking of the raccess_file default.
    std::uint64_t GetSize() override { return m_data.size(); }
    void Rewind() override { SeekBegin(0); }

private:
    std::string m_data;
    std::uint64_t m_position = 0;
};

}  // namespace

Common::MemoryFile* Common::MemoryFile::Create() {
    return new MemoryFileImpl();
}
