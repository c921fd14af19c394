// Files over Windows handles.
#include "fs/win32_file.h"

#include <algorithm>
#include <cstring>
#include <new>

// Reads, writes, seeks, locks and special requests on a Windows file handle. Most operations do
// nothing while an error is recorded on the object, and record their own failure there, so callers
// check the error state after a call. Transfers start large and shrink their chunk when the system
// refuses it; they may also end short with no error, so the returned count must be compared with
// the size asked for. Reads, writes, seeks and truncation share the handle's single file position.
// IOCTL selects a special operation by the code at the start of the request.
WI_SOURCE_FILE("core/file/windows/win32_file");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace {

constexpr std::uint32_t kGSEC = MakeIoctlCode('G', 'S', 'E', 'C');
constexpr std::uint32_t kWIOC = MakeIoctlCode('W', 'I', 'O', 'C');
constexpr std::uint32_t kSPHI = MakeIoctlCode('S', 'P', 'H', 'I');
constexpr std::uint32_t kALCM = MakeIoctlCode('A', 'L', 'C', 'M');
constexpr std::uint32_t kSFTM = MakeIoctlCode('S', 'F', 'T', 'M');
constexpr std::uint32_t kCMPR = MakeIoctlCode('C', 'M', 'P', 'R');
constexpr std::uint32_t kSDAT = MakeIoctlCode('S', 'D', 'A', 'T');

constexpr DWORD kFsctlSetCompression = 0x0009C040u;
constexpr DWORD kFsctlSetSparse = 0x000900C4u;
constexpr DWORD kFsctlSetZeroData = 0x000980C8u;
constexpr DWORD kFsctlQueryAllocatedRanges = 0x000940CFu;
constexpr DWORD kFsctlGetRetrievalPointers = 0x00090073u;

constexpr DWORD kNoSystemResources = 1450;  // ERROR_NO_SYSTEM_RESOURCES

// Raises both working-set limits of the process by `bytes`, through the
// kernel32 functions when the system offers them.
bool RaiseWorkingSet(std::uint32_t bytes) {
    using GetFn = BOOL(WINAPI*)(HANDLE, SIZE_T*, SIZE_T*);
    using SetFn = BOOL(WINAPI*)(HANDLE, SIZE_T, SIZE_T);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return false;
    auto get = reinterpret_cast<GetFn>(GetProcAddress(kernel, "GetProcessWorkingSetSize"));
    auto set = reinterpret_cast<SetFn>(GetProcAddress(kernel, "SetProcessWorkingSetSize"));
    SIZE_T minimum = 0, maximum = 0;
    // Adding the same amount to both limits keeps the minimum from passing the maximum. A missing
    // function or failed query gives false, and the caller then shrinks its write instead.
    return get && set && get(GetCurrentProcess(), &minimum, &maximum) &&
           set(GetCurrentProcess(), minimum + bytes, maximum + bytes);
}

FILETIME ToFileTime(std::int64_t unixMs) {
    const std::uint64_t t = static_cast<std::uint64_t>(UnixMsToFileTime(unixMs));
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

}  // namespace

win32_file::~win32_file() {
    if (m_handle && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
}

// Must run straight after the failed call, because it takes the thread's last error.
void win32_file::RecordLastError(const Common::ErrorLocation& location, const char* function,
                                 std::uint32_t defaultCode) {
    SetError(MakeFileErrorFromLastError(location, function, defaultCode));
}

// Fills the buffer from the current position. A count below size without an error means the end of
// the file was reached.
void win32_file::Read(void* buffer, std::uint32_t size, std::uint32_t* read) {
    *read = 0;
    if (!IsOk()) return;
    auto* p = static_cast<unsigned char*>(buffer);
    std::uint32_t chunk = size, remaining = size;
    while (remaining > 0) {
        chunk = std::min(chunk, remaining);
        DWORD got = 0;
        BOOL ok = ReadFile(m_handle, p, chunk, &got, nullptr);
        // A lock held by someone else may be brief, so the read is repeated once; a second
        // violation is recorded as a read error.
        if (!ok && ::GetLastError() == ERROR_LOCK_VIOLATION)
            ok = ReadFile(m_handle, p, chunk, &got, nullptr);
        if (!ok) {
            if (::GetLastError() == kNoSystemResources && chunk > 4096) {
                // Large reads can exhaust system resources, so the chunk is halved down to 4096
                // and stays reduced for this call. A read of 10000 refused twice goes 10000, 5000,
                // 4096 and then finishes as 4096, 4096 and 1808.
                chunk = std::max<std::uint32_t>((chunk + 1) / 2, 4096);
                continue;
            }
            RecordLastError(AT("win32_file::Read"), "ReadFile", FileErrors::kReadError);
            return;
        }
        *read += got;
        // A short read marks the end of the file; asking again would bring nothing.
        if (got < chunk) return;
        p += chunk;
        remaining -= chunk;
    }
}

// Writes as much as the disk accepts. A full or refusing disk is not recorded as an error: the
// caller sees it only as a count below size.
void win32_file::Write(const void* buffer, std::uint32_t size, std::uint32_t* written) {
    *written = 0;
    if (!IsOk()) return;
    auto* p = static_cast<const unsigned char*>(buffer);
    std::uint32_t chunk = size, remaining = size;
    while (remaining > 0) {
        DWORD put = 0;
        if (!WriteFile(m_handle, p, chunk, &put, nullptr)) {
            // These errors fall through to the shrinking below, since a smaller piece may still
            // fit on a nearly full disk; others end the write with an error.
            switch (::GetLastError()) {
                case ERROR_ACCESS_DENIED:
                case ERROR_WRITE_PROTECT:
                case ERROR_HANDLE_DISK_FULL:
                case ERROR_INVALID_PARAMETER:
                case ERROR_DISK_FULL:
                    break;
                default:
                    RecordLastError(AT("win32_file::Write"), "WriteFile", FileErrors::kWriteError);
                    return;
            }
        }
        if (put == 0) {
            // Halving with rounding up goes 5, 3, 2, 1, so a single byte is tried before giving
            // up.
            if (chunk < 2) return;
            chunk = (chunk + 1) / 2;
            continue;
        }
        *written += put;
        remaining -= put;
        if (remaining == 0 || put < chunk) return;
        p += put;
        // Keeps the chunk within the bytes left, so WriteFile does not read past the buffer. After
        // 500 of 1000 bytes, the next chunks are 250, 125, 63 and so on, down to the last byte.
        if (remaining <= chunk) chunk = (remaining + 1) / 2;
    }
}

// Unbuffered writing needs whole sectors, so each chunk is rounded down to a multiple of S. The
// caller must compare the count with size to find an unwritten tail.
void win32_nocache_file::Write(const void* buffer, std::uint32_t size, std::uint32_t* written) {
    *written = 0;
    if (!IsOk()) return;
    const std::uint32_t S = m_sectorSize;
    auto* p = static_cast<const unsigned char*>(buffer);
    std::uint32_t remaining = size;
    // m_largestWrite carries over between calls, so a size the system has refused is not tried
    // again by later writes.
    std::uint32_t chunk = std::min(size, m_largestWrite);
    bool workingSetRaised = false;
    auto record = [&] {
        RecordLastError(AT("win32_nocache_file::Write"), "WriteFileNoCache",
                        FileErrors::kWriteError);
    };
    while (true) {
        // With 512-byte sectors a chunk of 1300 becomes 1024.
        chunk -= chunk % S;
        if (chunk == 0) return;  // a tail below one sector is never written
        DWORD put = 0;
        if (!WriteFile(m_handle, p, chunk, &put, nullptr)) {
            const DWORD e = ::GetLastError();
            bool shrink = false;
            switch (e) {
                case ERROR_ACCESS_DENIED:
                case ERROR_WRITE_PROTECT:
                case ERROR_HANDLE_DISK_FULL:
                case ERROR_INVALID_PARAMETER:
                case ERROR_DISK_FULL:
                    break;
                case 1117:  // ERROR_IO_DEVICE
                case kNoSystemResources:
                    // Bytes already written by a failed call make a retry of the same data wrong,
                    // so the error is recorded instead.
                    if (put) return record();
                    shrink = true;
                    break;
                case 1453:  // ERROR_WORKING_SET_QUOTA
                    if (put) return record();
                    // A larger working set lets the same chunk be tried again unchanged. Once
                    // raised, it is not raised again in this call; a further quota error shrinks
                    // the chunk.
                    if (!workingSetRaised) {
                        if (RaiseWorkingSet(chunk)) {
                            workingSetRaised = true;
                            continue;
                        }
                    }
                    shrink = true;
                    break;
                default:
                    return record();
            }
            // The error code is put back first because RaiseWorkingSet may have replaced it, and
            // record() reads the last error.
            if (shrink) {
                ::SetLastError(e);
                if (chunk <= S) return record();
                // Adding S before halving keeps the result at one sector or more: with S 512, 4096
                // gives 2304, rounded to 2048 at the loop's top, and 1024 gives 768, rounded to
                // 512.
                chunk = (chunk + S) / 2;
                m_largestWrite = chunk;
                continue;
            }
        }
        // A full or refusing disk also shrinks the chunk, but m_largestWrite stays as it is, since
        // the size of the transfer was not the problem. When even one sector fails, the call ends
        // without an error.
        if (put == 0) {
            if (chunk <= S) return;
            chunk = (chunk + S) / 2;
            continue;
        }
        remaining -= put;
        *written += put;
        if (remaining < S || put < chunk) return;
        p += put;
        // The next chunk must not pass the data left. With S 512 and 2048 bytes left after a
        // 2048-byte write, it becomes 1280, rounded to 1024, then 512 and 512, which uses up
        // everything.
        if (chunk >= remaining) chunk = (S + remaining) / 2;
    }
}

void win32_file::Flush() {
    if (!IsOk()) return;
    if (!FlushFileBuffers(m_handle))
        RecordLastError(AT("win32_file::Flush"), "FlushFileBuffers", FileErrors::kWriteError);
}

// Moves the position even while an error is recorded, which Truncate relies on to restore it. A
// failure returns 0, the same as the start of the file, so the error state must be checked.
std::uint64_t win32_file::Seek(std::int64_t offset, DWORD method) {
    // The two halves together form one signed 64-bit distance: -1 becomes all ones in both and
    // moves back one byte.
    LONG high = static_cast<LONG>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD low = SetFilePointer(m_handle, static_cast<LONG>(offset), &high, method);
    // The marker value is also a valid low half, for example at position 0x1FFFFFFFF, so only the
    // last error tells failure from success.
    if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != 0) {
        RecordLastError(AT("win32_file::Seek"), "SetFilePointer", FileErrors::kSeekError);
        return 0;
    }
    return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

std::uint64_t win32_file::SeekBegin(std::uint64_t offset) {
    return Seek(static_cast<std::int64_t>(offset), FILE_BEGIN);
}
std::uint64_t win32_file::SeekCurrent(std::int64_t delta) {
    return Seek(delta, FILE_CURRENT);
}
std::uint64_t win32_file::SeekEnd(std::int64_t delta) {
    return Seek(delta, FILE_END);
}

// SetEndOfFile cuts or extends at the current position, so the position is moved there and put
// back afterwards, even when the cut fails. After shortening, the restored position may lie beyond
// the new end.
void win32_file::Truncate(std::uint64_t size) {
    if (!IsOk()) return;
    // If this query fails, the check after the next seek stops the call before the file is
    // changed.
    const std::uint64_t position = SeekCurrent(0);
    SeekBegin(size);
    if (!IsOk()) return;
    if (!SetEndOfFile(m_handle))
        RecordLastError(AT("win32_file::Truncate"), "SetEndOfFile", FileErrors::kWriteError);
    SeekBegin(position);
}

// The range travels in the OVERLAPPED structure, so locking leaves the file position alone.
void win32_file::Lock(std::uint64_t offset, std::uint64_t length, DWORD flags) {
    if (!IsOk()) return;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!LockFileEx(m_handle, flags, 0, static_cast<DWORD>(length),
                    static_cast<DWORD>(length >> 32), &ov))
        RecordLastError(AT("win32_file::Lock"), "LockFileEx", FileErrors::kLockFailed);
}

void win32_file::LockShared(std::uint64_t offset, std::uint64_t length, bool wait) {
    // Without waiting, a range held by someone else fails at once and is recorded as kLockFailed.
    Lock(offset, length, wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
}

void win32_file::LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait) {
    Lock(offset, length, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY));
}

// Offset and length must match an earlier lock exactly; Windows does not release part of a locked
// range.
void win32_file::Unlock(std::uint64_t offset, std::uint64_t length) {
    if (!IsOk()) return;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!UnlockFileEx(m_handle, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                      &ov))
        RecordLastError(AT("win32_file::Unlock"), "UnlockFileEx", FileErrors::kLockFailed);
}

// Returns a new[] array that the caller must free, or null with an error recorded. It holds the
// range count in 4 bytes, 4 zero bytes, then one 16-byte offset and length pair per range: two
// ranges make 8 + 32 = 40 bytes.
unsigned char* win32_file::GetAllocationMap(std::uint64_t offset, std::uint64_t length) {
    std::uint64_t input[2] = {offset, length};
    std::uint32_t ranges = 1;
    while (true) {
        std::unique_ptr<std::uint64_t[]> out(new (std::nothrow) std::uint64_t[2 * ranges]);
        if (!out) {
            RecordError(AT("win32_file::GetAllocationMap"), FileErrors::kNotEnoughMemory);
            return nullptr;
        }
        DWORD bytes = 0;
        if (!DeviceIoControl(m_handle, kFsctlQueryAllocatedRanges, input, sizeof input, out.get(),
                             16 * ranges, &bytes, nullptr)) {
            // The whole query is repeated with twice the room while ranges are left over. The cap
            // stops growth at 2^24 ranges, where 16 * ranges is 2^28 and still fits in 32 bits.
            if (::GetLastError() == ERROR_MORE_DATA && ranges < (1u << 24)) {
                ranges *= 2;
                continue;
            }
            RecordLastError(AT("win32_file::GetAllocationMap"), "FSCTL_QUERY_ALLOCATED_RANGES",
                            FileErrors::kNotSupported);
            return nullptr;
        }
        // A reply that is not a whole number of pairs cannot be counted and is refused.
        if (bytes % 16 != 0) {
            RecordError(AT("win32_file::GetAllocationMap"), FileErrors::kNotSupported);
            return nullptr;
        }
        const std::uint32_t count = bytes / 16;
        auto* map = new (std::nothrow) unsigned char[8 + bytes];
        if (!map) {
            RecordError(AT("win32_file::GetAllocationMap"), FileErrors::kNotEnoughMemory);
            return nullptr;
        }
        std::memset(map, 0, 8);
        std::memcpy(map, &count, 4);
        std::memcpy(map + 8, out.get(), bytes);
        return map;
    }
}

// Returns its error instead of recording it, so it works on a bare handle; IOCTL records the
// result for the object.
Common::Error win32_file::SetCompressAttributes(HANDLE handle, bool compress) {
    USHORT format = compress ? 1 : 0;
    DWORD bytes = 0;
    if (!DeviceIoControl(handle, kFsctlSetCompression, &format, sizeof format, nullptr, 0, &bytes,
                         nullptr))
        return MakeFileErrorFromLastError(AT("win32_file::SetCompressAttributes"),
                                          "FSCTL_SET_COMPRESSION", FileErrors::kNotSupported);
    return Common::Error();
}

// Finds the volume sector behind the current file position and how many sectors follow it in the
// same extent. The request is filled only at the end, with valid set last, so after a failure its
// fields are as the caller left them.
void win32_file::VolumePosition(ioctl_gsec* r) {
    using QueryFileFn =
        NTSTATUS(WINAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    using QueryVolumeFn =
        NTSTATUS(WINAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FS_INFORMATION_CLASS);
    using TranslateFn = ULONG(WINAPI*)(NTSTATUS);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto queryFile =
        ntdll ? reinterpret_cast<QueryFileFn>(GetProcAddress(ntdll, "NtQueryInformationFile"))
              : nullptr;
    auto queryVolume =
        ntdll
            ? reinterpret_cast<QueryVolumeFn>(GetProcAddress(ntdll, "NtQueryVolumeInformationFile"))
            : nullptr;
    auto translate =
        ntdll ? reinterpret_cast<TranslateFn>(GetProcAddress(ntdll, "RtlNtStatusToDosError"))
              : nullptr;
    if (!queryFile || !queryVolume || !translate) {
        RecordError(AT("win32_file::IOCTL"), FileErrors::kNotSupported);
        return;
    }
    IO_STATUS_BLOCK io{};
    FILE_BASIC_INFORMATION basic{};
    NTSTATUS s = queryFile(m_handle, &io, &basic, sizeof basic, FileBasicInformation);
    // The native status is turned into a Windows error and set as the last error, because
    // RecordLastError reads it from there.
    if (s != 0) {
        ::SetLastError(translate(s));
        RecordLastError(AT("win32_file::IOCTL"), "NtQueryInformationFile",
                        FileErrors::kNotSupported);
        return;
    }
    // The stored sectors of a compressed or encrypted file do not hold its plain bytes, so their
    // position would be of no use.
    if (basic.FileAttributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED)) {
        RecordError(AT("win32_file::IOCTL"), FileErrors::kNotSupported);
        return;
    }
    FILE_FS_SIZE_INFORMATION size{};
    s = queryVolume(m_handle, &io, &size, sizeof size, FileFsSizeInformation);
    if (s != 0) {
        ::SetLastError(translate(s));
        RecordLastError(AT("win32_file::IOCTL"), "NtQueryVolumeInformationFile",
                        FileErrors::kNotSupported);
        return;
    }
    const std::uint64_t C = size.SectorsPerAllocationUnit, B = size.BytesPerSector;
    const std::uint64_t P = SeekCurrent(0);
    if (!IsOk()) return;
    // The position must fall on a sector boundary, and zero sizes would make the divisions below
    // fail.
    if (B == 0 || C == 0 || static_cast<std::int64_t>(P) < 0 || P % B != 0) {
        RecordError(AT("win32_file::IOCTL"), FileErrors::kEndOfFile);
        return;
    }
    // K is the sector within the file and V its cluster. With B 512, C 8 and P 21504, K is 42, V
    // is 5 and the sector within the cluster is 2.
    const std::uint64_t K = P / B, V = K / C;
    std::int64_t input = static_cast<std::int64_t>(V);
    unsigned char out[32] = {};
    DWORD bytes = 0;
    // The buffer has room for one extent, the one containing V, so ERROR_MORE_DATA only means that
    // further extents exist and counts as success.
    if (!DeviceIoControl(m_handle, kFsctlGetRetrievalPointers, &input, sizeof input, out,
                         sizeof out, &bytes, nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA) {
        RecordLastError(AT("win32_file::IOCTL"), "FSCTL_GET_RETRIEVAL_POINTERS",
                        FileErrors::kEndOfFile);
        return;
    }
    std::uint32_t count;
    std::int64_t start, next, lcn;
    std::memcpy(&count, out, 4);
    std::memcpy(&start, out + 8, 8);
    std::memcpy(&next, out + 16, 8);
    std::memcpy(&lcn, out + 24, 8);
    const auto v = static_cast<std::int64_t>(V);
    // Proceeds only if the returned extent really covers cluster V, that is start <= V < next.
    if (bytes < 32 || count < 1 || start > v || v >= next) {
        RecordError(AT("win32_file::IOCTL"), FileErrors::kEndOfFile);
        return;
    }
    // Continuing the example with start 4, next 10 and lcn 100: the sector is (100 + 5 - 4) * 8 +
    // 2 = 810 and the count (10 - 5) * 8 - 2 = 38. An lcn of -1 marks a range without clusters on
    // disk, so the sector is -1 while the count still gives the length of the hole.
    r->sector = lcn == -1 ? -1
                          : (lcn + v - start) * static_cast<std::int64_t>(C) +
                                static_cast<std::int64_t>(K % C);
    r->count = static_cast<std::uint64_t>(next - v) * C - K % C;
    r->valid = 1;
}

// The code decides which structure the request is cast to, so a caller must pass the structure
// that belongs to its code. Codes not handled here go on to rio_file.
void win32_file::IOCTL(ioctl_request* request) {
    if (!IsOk() || request == nullptr) return;
    const std::uint32_t code = request->code;
    if (code == kWIOC) {
        auto* r = reinterpret_cast<ioctl_wioc*>(request);
        DWORD bytes = 0;
        // A failure of this raw call is reported in the request alone; the file's error state
        // stays as it was, so later operations still run.
        r->windowsError = 0;
        if (!DeviceIoControl(m_handle, r->controlCode, r->input, r->inputSize, r->output,
                             r->outputSize, &bytes, nullptr))
            r->windowsError = ::GetLastError();
        r->bytesReturned = bytes;
        return;
    }
    if (code == kSFTM) {
        auto* r = reinterpret_cast<ioctl_sftm*>(request);
        const FILETIME creation = ToFileTime(r->creationTime);
        const FILETIME access = ToFileTime(r->lastAccessTime);
        const FILETIME write = ToFileTime(r->lastWriteTime);
        if (!SetFileTime(m_handle, &creation, &access, &write))
            RecordLastError(AT("win32_file::IOCTL"), "SetFileTime", FileErrors::kWriteError);
        return;
    }
    if (code == kALCM) {
        auto* r = reinterpret_cast<ioctl_alcm*>(request);
        // The map belongs to the caller, and is null when the query failed.
        r->map = GetAllocationMap(r->offset, r->length);
        return;
    }
    if (code == kCMPR) {
        auto* r = reinterpret_cast<ioctl_cmpr*>(request);
        // Only the value 1 compresses; anything else removes compression.
        SetError(SetCompressAttributes(m_handle, r->compress == 1));
        return;
    }
    if (code == kSDAT) {
        auto* r = reinterpret_cast<ioctl_sdat*>(request);
        DWORD bytes = 0;
        // The file must be sparse before the range is zeroed, so that the file system can release
        // the clusters instead of writing zeros to them.
        if (!DeviceIoControl(m_handle, kFsctlSetSparse, nullptr, 0, nullptr, 0, &bytes, nullptr)) {
            RecordLastError(AT("win32_file::IOCTL"), "FSCTL_SET_SPARSE", FileErrors::kWriteError);
            return;
        }
        // The second value is the end of the range, not its length: offset 4096 and length 8192
        // give 4096 and 12288.
        std::uint64_t range[2] = {r->offset, r->offset + r->length};
        if (!DeviceIoControl(m_handle, kFsctlSetZeroData, range, sizeof range, nullptr, 0, &bytes,
                             nullptr))
            RecordLastError(AT("win32_file::IOCTL"), "FSCTL_SET_ZERO_DATA",
                            FileErrors::kWriteError);
        return;
    }
    if (code == kGSEC) {
        VolumePosition(reinterpret_cast<ioctl_gsec*>(request));
        return;
    }
    if (code == kSPHI) {
        // NtSetInformationFile is not among the system's exports.
        using SetInformationFn = NTSTATUS(WINAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        auto set =
            ntdll
                ? reinterpret_cast<SetInformationFn>(GetProcAddress(ntdll, "NtSetInformationFile"))
                : nullptr;
        if (!set) {
            RecordError(AT("win32_file::IOCTL"), FileErrors::kNotSupported);
            return;
        }
        IO_STATUS_BLOCK io{};
        // The hint is the 32-bit word right after the request's code.
        std::uint32_t hint = reinterpret_cast<std::uint32_t*>(request)[1];
        const NTSTATUS status = set(m_handle, &io, &hint, 4, FileIoPriorityHintInformation);
        // The native call returns its status directly and sets no last error, so the status is
        // attached to the error itself.
        if (status != 0) {
            Common::Error e = MakeFileError(AT("win32_file::IOCTL"), FileErrors::kWriteError);
            e.AddNTStatus(status);
            SetError(e);
        }
        return;
    }
    rio_file::IOCTL(request);
}
