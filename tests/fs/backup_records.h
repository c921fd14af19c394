// The requester's side of backup and restore in tests: a target that keeps
// each record in one file of length-prefixed records (kind byte, 64-bit
// little-endian length, bytes), a source that reads such a file back with
// every length checked against what is left, and a scripted handler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fs/winnt_backup.h"

namespace fs_test {

inline Common::ErrorLocation TestLocation(const char* function) {
    return Common::ErrorLocation{0, "tests/fs/backup_records", function, 0};
}

struct Record {
    std::uint8_t kind;
    std::string bytes;
};

// Records kept in memory, in order.
class RecordTarget : public file_backup_target {
public:
    class Stream : public file_backup_stream {
    public:
        Stream(RecordTarget& target, std::uint32_t kind) : m_target(target) {
            m_target.records.push_back({static_cast<std::uint8_t>(kind), {}});
            m_index = m_target.records.size() - 1;
        }
        void Write(raw_data* block) override {
            std::unique_ptr<raw_data> owned(block);
            if (m_target.failWritesAfter == 0) {
                RecordError(TestLocation("RecordTarget::Stream::Write"), FileErrors::kDiskFull);
                return;
            }
            if (m_target.failWritesAfter > 0) --m_target.failWritesAfter;
            m_target.records[m_index].bytes.append(
                reinterpret_cast<const char*>(block->buffer + block->offset), block->count);
            m_target.blocks.push_back(block->count);
        }

    private:
        RecordTarget& m_target;
        std::size_t m_index;
    };

    file_backup_stream* CreateStream(std::uint32_t kind) override {
        return new Stream(*this, kind);
    }

    // The file form: per record the kind, the 64-bit length and the bytes.
    std::string Serialize() const {
        std::string out;
        for (const Record& r : records) {
            out += static_cast<char>(r.kind);
            std::uint64_t n = r.bytes.size();
            for (int i = 0; i < 8; ++i) out += static_cast<char>(n >> (8 * i));
            out += r.bytes;
        }
        return out;
    }
    void SaveTo(const std::string& hostFile) const {
        std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
        const std::string bytes = Serialize();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<Record> records;
    std::vector<std::uint32_t> blocks;  // sizes of the blocks written, in order
    int failWritesAfter = -1;           // blocks written before each write fails
};

// One record of a record file, read in pieces of at most `piece` bytes.
class RecordStream : public ri_file {
public:
    RecordStream(std::string bytes, std::uint32_t piece)
        : m_bytes(std::move(bytes)), m_piece(piece) {}
    using ri_file::Read;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
        const std::size_t n = std::min<std::size_t>({size, m_piece, m_bytes.size() - m_at});
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        if (read) *read = static_cast<std::uint32_t>(n);
    }
    std::uint64_t SeekBegin(std::uint64_t offset) override {
        m_at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, m_bytes.size()));
        return m_at;
    }
    std::uint64_t SeekCurrent(std::int64_t delta) override {
        return SeekBegin(static_cast<std::uint64_t>(static_cast<std::int64_t>(m_at) + delta));
    }
    std::uint64_t SeekEnd(std::int64_t delta) override {
        return SeekBegin(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(m_bytes.size()) + delta));
    }

private:
    std::string m_bytes;
    std::uint32_t m_piece;
    std::size_t m_at = 0;
};

// Reads a record file; a record whose length runs past the end of the
// file is an error of the source (0x4000D), never an allocation.
class RecordSource : public file_restore_source {
public:
    explicit RecordSource(std::string file, std::uint32_t piece = 65536)
        : m_file(std::move(file)), m_piece(piece) {}
    static RecordSource FromHostFile(const std::string& hostFile) {
        std::ifstream in(hostFile, std::ios::binary);
        return RecordSource(
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

    i_file* NextStream(std::uint8_t* kind) override {
        if (!IsOk()) return nullptr;
        if (m_at == m_file.size()) {
            RecordError(TestLocation("RecordSource::NextStream"), FileErrors::kEndOfFile);
            return nullptr;
        }
        if (m_file.size() - m_at < 9) return Corrupt();
        *kind = static_cast<std::uint8_t>(m_file[m_at]);
        std::uint64_t n = 0;
        for (int i = 7; i >= 0; --i)
            n = (n << 8) | static_cast<unsigned char>(m_file[m_at + 1 + i]);
        m_at += 9;
        if (n > m_file.size() - m_at) return Corrupt();
        auto* stream = new RecordStream(m_file.substr(m_at, static_cast<std::size_t>(n)), m_piece);
        m_at += static_cast<std::size_t>(n);
        return stream;
    }

private:
    i_file* Corrupt() {
        RecordError(TestLocation("RecordSource::NextStream"), FileErrors::kCorrupted);
        return nullptr;
    }
    std::string m_file;
    std::uint32_t m_piece;
    std::size_t m_at = 0;
};

// Answers questions from a script (then `fallback`), records what it saw.
class ScriptedHandler : public file_backup_handler {
public:
    void Progress(std::uint64_t total) override { last = total; }
    bool IsCanceled() override { return cancel; }
    std::uint32_t OnError(const Common::Error& error, const char16_t* path) override {
        codes.push_back(error.GetCode());
        paths.push_back(path ? path : u"");
        if (answers.empty()) return fallback;
        const std::uint32_t a = answers.front();
        answers.pop_front();
        return a;
    }

    std::deque<std::uint32_t> answers;
    std::uint32_t fallback = BackupAnswer::kCancel;
    bool cancel = false;
    std::uint64_t last = 0;
    std::vector<std::uint32_t> codes;
    std::vector<std::u16string> paths;
};

}  // namespace fs_test
