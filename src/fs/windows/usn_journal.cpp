// The change journal of a volume and the names of its file records.
#include "fs/usn_journal.h"

#include <algorithm>
#include <cstring>

#include "fs/file_errors.h"

// Reads the change journal of a volume and finds the parent and name of a file record from its
// reference number. UsnFile owns the volume handle; UsnJournalImpl queries the journal's bounds
// once and passes both to a reader, which fetches a buffer at a time and hands out its records
// singly. The reader borrows the handle, so the journal object must outlive it. Constructors and
// Read throw their errors, while CreateReader and GetFileRecordInfo return them.
WI_SOURCE_FILE("core/file/windows/usn_journal");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace {

// Copying the bytes allows a field at any offset, whatever its alignment.
std::uint64_t Get64(const unsigned char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}
std::uint32_t Get32(const unsigned char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void Put64(unsigned char* p, std::uint64_t v) {
    std::memcpy(p, &v, 8);
}

// The smallest USN_RECORD_V2: its fixed part up to the name.
constexpr std::uint32_t kRecordFixed = 60;

Common::Error NotFound(const char* function) {
    return MakeFileError(WI_LOCATION_AT(function, __LINE__), FileErrors::kUsnEntryNotFound);
}

}  // namespace

UsnFile::UsnFile(const char16_t* mountPoint) {
    char16_t name[MAX_PATH] = {};
    // Windows expects the mount point to end with a backslash, as in "C:\".
    if (!GetVolumeNameForVolumeMountPointW(mountPoint, name, MAX_PATH))
        throw MakeFileErrorFromLastError(
            AT("UsnFile::UsnFile"), "GetVolumeNameForVolumeMountPointW", FileErrors::kOpenError);
    std::size_t n = std::char_traits<char16_t>::length(name);
    // The volume name comes back with a trailing backslash; left in place, CreateFileW would open
    // the root directory instead of the volume.
    if (n) name[n - 1] = u'\0';
    // Write sharing is needed because other programs have the volume in use.
    m_volume = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (m_volume == INVALID_HANDLE_VALUE)
        throw MakeFileErrorFromLastError(AT("UsnFile::UsnFile"), "CreateFileW",
                                         FileErrors::kOpenError);
}

UsnFile::~UsnFile() {
    if (m_volume != INVALID_HANDLE_VALUE) CloseHandle(m_volume);
}

UsnJournalImpl::UsnJournalImpl(const char16_t* mountPoint) : UsnFile(mountPoint) {
    // Seven 8-byte fields fill these 56 bytes. The values are a snapshot: readers created later
    // still start from the bounds seen here.
    unsigned char out[56] = {};
    DWORD bytes = 0;
    if (!DeviceIoControl(m_volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, out, sizeof out, &bytes,
                         nullptr))
        throw MakeFileErrorFromLastError(AT("UsnJournalImpl::UsnJournalImpl"),
                                         "DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)",
                                         FileErrors::kReadError);
    m_data.journalId = Get64(out);
    m_data.firstUsn = static_cast<std::int64_t>(Get64(out + 8));
    m_data.nextUsn = static_cast<std::int64_t>(Get64(out + 16));
    m_data.lowestValidUsn = static_cast<std::int64_t>(Get64(out + 24));
    m_data.maxUsn = static_cast<std::int64_t>(Get64(out + 32));
    m_data.maximumSize = Get64(out + 40);
    m_data.allocationDelta = Get64(out + 48);
}

Common::Error UsnJournalImpl::CreateReader(std::int64_t startUsn,
                                           std::unique_ptr<UsnJournalReader>& holder) {
    try {
        // The holder changes only when the reader's constructor succeeds; its thrown error becomes
        // the return value.
        holder = std::make_unique<UsnJournalReaderImpl>(m_volume, m_data, startUsn);
    } catch (const Common::Error& e) {
        return e;
    }
    return {};
}

UsnJournalReaderImpl::UsnJournalReaderImpl(HANDLE volume, const UsnJournalData& data,
                                           std::int64_t startUsn)
    : m_volume(volume) {
    // Records below either bound are gone. With firstUsn 4096 and lowestValidUsn 0, a start of 0
    // becomes 4096, 5000 is kept, and 1000 throws kUsnNoData.
    const std::int64_t lowest = std::max(data.firstUsn, data.lowestValidUsn);
    if (startUsn == 0)
        startUsn = lowest;
    else if (lowest > startUsn)
        throw MakeFileError(AT("UsnJournalReaderImpl::UsnJournalReaderImpl"),
                            FileErrors::kUsnNoData);
    Put64(m_request, static_cast<std::uint64_t>(startUsn));
    // Every reason bit is set, so no kind of change is filtered out.
    const std::uint32_t reasons = 0xFFFFFFFFu;
    std::memcpy(m_request + 8, &reasons, 4);
    Put64(m_request + 32, data.journalId);
}

// Gives the next record, or null when the journal has nothing newer; a later call then asks again
// from the same position. The pointer leads into m_buffer and holds only until a call refills it.
const unsigned char* UsnJournalReaderImpl::Read() {
    if (m_unread == 0) {
        DWORD bytes = 0;
        if (!DeviceIoControl(m_volume, FSCTL_READ_USN_JOURNAL, m_request, sizeof m_request,
                             m_buffer, kBufferSize, &bytes, nullptr))
            throw MakeFileErrorFromLastError(AT("UsnJournalReaderImpl::Read"),
                                             "DeviceIoControl(FSCTL_READ_USN_JOURNAL)",
                                             FileErrors::kReadError);
        // The buffer comes from the volume: its sizes are checked, never
        // trusted.
        if (bytes < 8 || bytes > kBufferSize)
            throw MakeFileError(AT("UsnJournalReaderImpl::Read"), FileErrors::kCorrupted);
        // The asked-for position must be taken before the request is overwritten with the next
        // one, which the first 8 bytes of the reply carry.
        const std::uint64_t requested = Get64(m_request);
        const std::uint64_t next = Get64(m_buffer);
        Put64(m_request, next);
        m_unread = bytes - 8;
        m_next = 8;
        // An empty reply must leave the position unchanged, and otherwise the first record's own
        // USN, at its offset 24, must equal the one asked for. A jump is thus reported instead of
        // records being skipped silently.
        const bool matches =
            m_unread == 0 ? next == requested
                          : m_unread >= kRecordFixed && Get64(m_buffer + 8 + 24) == requested;
        if (!matches) {
            m_unread = 0;
            throw MakeFileError(AT("UsnJournalReaderImpl::Read"), FileErrors::kUsnEntryNotFound);
        }
    }
    if (m_unread == 0) return nullptr;
    // With 100 bytes unread, a length of 72 is accepted and leaves 28, while 120 or 40 is corrupt.
    // Fewer than 4 bytes cannot hold a length, so 0 stands in and fails the same test. Clearing
    // m_unread makes the next call fetch a new buffer.
    const std::uint32_t length = m_unread >= 4 ? Get32(m_buffer + m_next) : 0;
    if (length < kRecordFixed || length > m_unread) {
        m_unread = 0;
        throw MakeFileError(AT("UsnJournalReaderImpl::Read"), FileErrors::kCorrupted);
    }
    const unsigned char* record = m_buffer + m_next;
    m_next += length;
    m_unread -= length;
    return record;
}

Common::Error FileRecordInfoReaderImpl::GetFileRecordInfo(std::uint64_t reference,
                                                          FileRecordInfo& info) {
    unsigned char query[24] = {};
    Put64(query, reference);
    // The upper USN limit is the largest signed value and the lower stays 0, so a record is found
    // whatever its last change.
    Put64(query + 16, 0x7FFFFFFFFFFFFFFFull);
    alignas(8) unsigned char out[4096];
    DWORD bytes = 0;
    if (!DeviceIoControl(m_volume, FSCTL_ENUM_USN_DATA, query, sizeof query, out, sizeof out,
                         &bytes, nullptr))
        return MakeFileErrorFromLastError(AT("FileRecordInfoReaderImpl::GetFileRecordInfo"),
                                          "DeviceIoControl(FSCTL_ENUM_USN_DATA)",
                                          FileErrors::kReadError);
    if (bytes > sizeof out || bytes < 8 + kRecordFixed)
        return NotFound("FileRecordInfoReaderImpl::GetFileRecordInfo");
    const unsigned char* record = out + 8;
    const std::uint32_t available = bytes - 8;
    const std::uint32_t length = Get32(record);
    // Enumeration starts at the first record at or after the reference, so another file's record
    // may come back and the reference is compared. The name must lie inside the record: 10 bytes
    // at offset 60 need a length of at least 70 and give five characters. info is untouched until
    // all of this holds.
    const std::uint16_t nameLength = Get16(record + 56), nameOffset = Get16(record + 58);
    if (length < kRecordFixed || length > available || (nameLength & 1) ||
        nameOffset + static_cast<std::uint32_t>(nameLength) > length ||
        Get64(record + 8) != reference)
        return NotFound("FileRecordInfoReaderImpl::GetFileRecordInfo");
    info.parent = Get64(record + 16);
    info.name.resize(nameLength / 2);
    std::memcpy(info.name.data(), record + nameOffset, nameLength);
    return {};
}
