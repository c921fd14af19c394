// win32_file: the random-access read-write file over one open Windows file
// handle, which it owns; win32_nocache_file: the same opened without system
// buffering, whose writes are whole multiples of the sector size.
#pragma once

#include "fs/file_object.h"
#include "winsys/windows.h"

class win32_file : public rio_file {
public:
    explicit win32_file(HANDLE handle) : m_handle(handle) {}
    ~win32_file() override;

    using ri_file::Read;
    using ro_file::Write;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    void Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override;
    void Flush() override;
    std::uint64_t SeekBegin(std::uint64_t offset) override;
    std::uint64_t SeekCurrent(std::int64_t delta) override;
    std::uint64_t SeekEnd(std::int64_t delta) override;
    void Truncate(std::uint64_t size) override;
    void LockShared(std::uint64_t offset, std::uint64_t length, bool wait) override;
    void LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait) override;
    void Unlock(std::uint64_t offset, std::uint64_t length) override;
    void IOCTL(ioctl_request* request) override;

    HANDLE GetHandle() const { return m_handle; }

    // Allocated ranges as FSCTL_QUERY_ALLOCATED_RANGES gives them: a 32-bit
    // count, 4 bytes of alignment, then count pairs of 64-bit offset and
    // length; released with delete[] by the requester.
    unsigned char* GetAllocationMap(std::uint64_t offset, std::uint64_t length);
    static Common::Error SetCompressAttributes(HANDLE handle, bool compress);

protected:
    void VolumePosition(struct ioctl_gsec* request);
    std::uint64_t Seek(std::int64_t offset, DWORD method);
    void Lock(std::uint64_t offset, std::uint64_t length, DWORD flags);
    // Records a failed Windows call's error.
    void RecordLastError(const Common::ErrorLocation& location, const char* function,
                         std::uint32_t defaultCode);

    HANDLE m_handle;
};

class win32_nocache_file : public win32_file {
public:
    win32_nocache_file(HANDLE handle, std::uint32_t sectorSize)
        : win32_file(handle), m_sectorSize(sectorSize ? sectorSize : 512) {}

    using win32_file::Write;
    void Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override;

private:
    std::uint32_t m_sectorSize;
    std::uint32_t m_largestWrite = 0xFFFFFFFFu;
};

// Control requests of win32_file (fields after the code as their names say).
struct ioctl_wioc {
    std::uint32_t code;  // "WIOC"
    std::uint32_t controlCode;
    void* input;
    std::uint32_t inputSize;
    void* output;
    std::uint32_t outputSize;
    std::uint32_t bytesReturned;
    std::uint32_t windowsError;
};

struct ioctl_gsec {
    std::uint32_t code;   // "GSEC"
    std::int64_t sector;  // out: volume sector of the position, -1 when not allocated
    std::uint64_t count;  // out: sectors to the end of the contiguous extent
    std::uint8_t valid;   // out: 1 when the answer is valid
};

struct ioctl_sftm {
    std::uint32_t code;          // "SFTM"
    std::int64_t lastWriteTime;  // milliseconds since 1970; 0 leaves the time
    std::int64_t creationTime;
    std::int64_t lastAccessTime;
};

struct ioctl_alcm {
    std::uint32_t code;  // "ALCM"
    std::uint64_t offset;
    std::uint64_t length;
    unsigned char* map;  // out
};

struct ioctl_cmpr {
    std::uint32_t code;  // "CMPR"
    std::uint8_t compress;
};

struct ioctl_sdat {
    std::uint32_t code;  // "SDAT"
    std::uint64_t offset;
    std::uint64_t length;
};
