// buf_ifile<T>: a buffered random-access input file over another one. A read
// is served from the buffer; an empty buffer is refilled with one partial
// read of the underlying file, so reads through it are partial reads too.
// Errors of the underlying file are moved into this object's slot.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fs/file_object.h"

template <class T>
class buf_ifile : public ri_file {
public:
    // Takes ownership of `file` when `owns` is true. The buffer holds
    // `bufferElements` elements of T.
    explicit buf_ifile(ri_file* file, bool owns = true, std::uint32_t bufferElements = 65536)
        : m_file(file),
          m_owns(owns),
          m_buffer(std::max<std::uint32_t>(bufferElements, 1) * sizeof(T)) {
        if (m_file) m_position = m_file->SeekCurrent(0);
        Pull();
    }
    buf_ifile(const buf_ifile&) = delete;
    buf_ifile& operator=(const buf_ifile&) = delete;
    ~buf_ifile() override {
        if (m_owns) delete m_file;
    }

    using i_file::Read;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
        if (read) *read = 0;
        if (!IsOk() || size == 0) return;
        if (m_file == nullptr) {
            RecordError(
                Common::ErrorLocation{0, "core/file/buf_ifile.h", "buf_ifile::Read", __LINE__},
                FileErrors::kReadError);
            return;
        }
        if (m_begin == m_end) {
            // Large reads go straight to the file.
            if (size >= m_buffer.size()) {
                std::uint32_t n = 0;
                m_file->Read(buffer, size, &n);
                Pull();
                m_position += n;
                if (read) *read = n;
                return;
            }
            std::uint32_t n = 0;
            m_file->Read(m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size()), &n);
            Pull();
            m_begin = 0;
            m_end = n;
        }
        const std::uint32_t n = std::min<std::uint32_t>(size, m_end - m_begin);
        if (n) std::memcpy(buffer, m_buffer.data() + m_begin, n);
        m_begin += n;
        m_position += n;
        if (read) *read = n;
    }

    std::uint64_t SeekBegin(std::uint64_t offset) override { return Seek(offset); }
    std::uint64_t SeekCurrent(std::int64_t delta) override {
        return Seek(static_cast<std::uint64_t>(static_cast<std::int64_t>(m_position) + delta));
    }
    std::uint64_t SeekEnd(std::int64_t delta) override {
        if (m_file == nullptr) return 0;
        Drop();
        m_position = m_file->SeekEnd(delta);
        Pull();
        return m_position;
    }
    std::uint64_t GetSize() override {
        if (m_file == nullptr) return 0;
        const std::uint64_t size = m_file->GetSize();
        Pull();
        return size;
    }
    void Rewind() override { Seek(0); }

    void LockShared(std::uint64_t offset, std::uint64_t length, bool wait) override {
        if (!IsOk() || m_file == nullptr) return;
        m_file->LockShared(offset, length, wait);
        Pull();
    }
    void Unlock(std::uint64_t offset, std::uint64_t length) override {
        if (!IsOk() || m_file == nullptr) return;
        m_file->Unlock(offset, length);
        Pull();
    }

private:
    // A seek inside the buffered bytes moves within the buffer only.
    std::uint64_t Seek(std::uint64_t target) {
        if (m_file == nullptr) return 0;
        const std::uint64_t bufferStart = m_position - m_begin;
        if (target >= bufferStart && target <= bufferStart + m_end) {
            m_begin = static_cast<std::uint32_t>(target - bufferStart);
            m_position = target;
            return m_position;
        }
        Drop();
        m_position = m_file->SeekBegin(target);
        Pull();
        return m_position;
    }
    // Forgets the buffered bytes and puts the file at the logical position.
    void Drop() {
        if (m_begin != m_end) m_file->SeekBegin(m_position);
        m_begin = m_end = 0;
    }
    // Moves an error of the underlying file into this object's slot.
    void Pull() {
        if (m_file && !m_file->IsOk()) {
            Common::Error error = m_file->TakeLastError();
            if (IsOk()) SetError(std::move(error));
        }
    }

    ri_file* m_file;
    bool m_owns;
    std::vector<unsigned char> m_buffer;
    std::uint32_t m_begin = 0;
    std::uint32_t m_end = 0;
    std::uint64_t m_position = 0;
};
