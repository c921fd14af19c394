// The bodies of the fs fuzz targets: the backup stream chunker over
// arbitrary bytes, and BackupWrite's parser onto a scratch file of the
// machine. The fs unit tests replay the seed corpus through the same
// functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fs/winnt_backup.h"
#include "winsys/windows.h"

namespace fuzz {

inline void FsCheck(bool condition) {
    if (!condition) std::abort();
}

// Backup data read from bytes, as BackupRead gives it: full reads, forward
// seeks inside what is left.
class FuzzBackupSource : public ri_file {
public:
    FuzzBackupSource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    using ri_file::Read;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
        const std::size_t n = std::min<std::size_t>(size, m_size - m_at);
        if (n) std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        if (read) *read = static_cast<std::uint32_t>(n);
    }
    std::uint64_t SeekCurrent(std::int64_t delta) override {
        if (delta >= 0 && static_cast<std::uint64_t>(delta) <= m_size - m_at)
            m_at += static_cast<std::size_t>(delta);
        else
            m_at = m_size;
        return m_at;
    }
    std::uint64_t SeekBegin(std::uint64_t) override { return m_at; }
    std::uint64_t SeekEnd(std::int64_t) override { return m_at; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

class FuzzSink : public file_backup_stream {
public:
    void Write(raw_data* block) override {
        std::unique_ptr<raw_data> owned(block);
        FsCheck(block->count <= 65536 && block->offset + block->count <= block->capacity);
        bytes += block->count;
    }
    std::uint64_t bytes = 0;
};

// The first byte picks the flags and the resume position; what reaches the
// sink is never more than the input.
inline void BackupChunker(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::uint32_t flags = data[0] & 0xC;
    const std::uint64_t resume = (data[0] >> 4) * 16;
    FuzzBackupSource source(data + 1, size - 1);
    FuzzSink sink;
    std::uint64_t consumed = 0;
    Common::Error e = ChunkNTBackupStream(&sink, flags, &source, nullptr, resume, &consumed);
    FsCheck(sink.bytes <= size - 1);
    FsCheck(consumed <= size - 1);
    if (e.IsSet()) FsCheck(e.GetCode() == FileErrors::kReadError);
}

// The first byte picks the piece size; every call either takes its bytes
// or fails, and the context is released in every case.
inline void BackupWriteParser(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    static unsigned counter = 0;
    CreateDirectoryW(u"C:\\fuzz", nullptr);
    const std::u16string path = u"C:\\fuzz\\scratch" + std::u16string(1, u'a' + (counter++ % 26));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0,
                           nullptr, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const std::size_t piece = 1 + data[0] % 64;
    LPVOID context = nullptr;
    for (std::size_t at = 1; at < size; at += piece) {
        const DWORD n = static_cast<DWORD>(std::min(piece, size - at));
        std::string part(reinterpret_cast<const char*>(data + at), n);
        DWORD written = 0;
        if (!BackupWrite(h, reinterpret_cast<LPBYTE>(part.data()), n, &written, FALSE, TRUE,
                         &context))
            break;
        FsCheck(written == n);
    }
    FsCheck(BackupWrite(h, nullptr, 0, nullptr, TRUE, FALSE, &context) && context == nullptr);
    CloseHandle(h);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
}

}  // namespace fuzz
