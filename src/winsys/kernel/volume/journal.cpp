// The change journals of the machine's NTFS volumes (internal/usn_journal.h
// says how they are kept).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "internal/file_meta.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/usn_journal.h"
#include "winsys/ntfile.h"
#include "winsys/systime.h"

namespace winsys {
namespace {

constexpr off_t kHeaderSize = 4096;
constexpr char kMagic[8] = {'W', 'S', 'U', 'S', 'N', 'J', '1', 0};
constexpr std::uint32_t kActive = 1, kDeleted = 2;
constexpr std::uint64_t kDefaultMaximum = 32ull << 20, kDefaultDelta = 8ull << 20;
constexpr LONGLONG kMaxUsn = 0x7FFFFFFFFFFF0000LL;
constexpr DWORD kRecordHead = 60;

struct Header {
    char magic[8];
    std::uint64_t journalId;
    std::int64_t firstUsn;
    std::int64_t nextUsn;
    std::int64_t lowestValidUsn;
    std::uint64_t maximumSize;
    std::uint64_t allocationDelta;
    std::int64_t base;  // the USN of the record at file offset kHeaderSize
    std::uint32_t state;
};

// One volume's journal file as this process has it open.
struct Journal {
    std::string root;
    int fd = -1;
    Header* header = nullptr;
};

std::mutex g_lock;  // every use of a Journal and of its mapped header

std::map<char16_t, Journal>& Journals() {
    static auto* journals = new std::map<char16_t, Journal>;
    return *journals;
}

void Close(Journal& j) {
    if (j.header) ::munmap(j.header, kHeaderSize);
    if (j.fd >= 0) ::close(j.fd);
    j = Journal{};
}

const bool g_reset = [] {
    AddResetHook([] {
        std::lock_guard<std::mutex> g(g_lock);
        for (auto& [letter, j] : Journals()) Close(j);
        Journals().clear();
    });
    return true;
}();

std::uint64_t NewJournalId() {
    std::random_device rd;
    const std::uint64_t id = (static_cast<std::uint64_t>(rd()) << 32) | rd();
    return id ? id : 1;
}

// Holds an flock of the journal file while it lives.
class FileLock {
public:
    FileLock(int fd, int how) : fd_(fd) {
        while (::flock(fd_, how) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Under g_lock: the journal of `letter`, opened (and made, with an active
// journal) on first use; null when it cannot be.
Journal* Open(char16_t letter) {
    const std::string& root = RootDir();
    Journal& j = Journals()[letter];
    if (j.fd >= 0 && j.root == root) return &j;
    Close(j);
    const std::string dir = root + "/.winsys/usn";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = dir + "/" + static_cast<char>(letter) + ".journal";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    {
        FileLock lock(fd, LOCK_EX);
        struct stat st {};
        if (::fstat(fd, &st) != 0 ||
            (st.st_size < kHeaderSize && ::ftruncate(fd, kHeaderSize) != 0)) {
            ::close(fd);
            return nullptr;
        }
        void* map = ::mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        j.header = static_cast<Header*>(map);
        if (std::memcmp(j.header->magic, kMagic, sizeof kMagic) != 0) {
            // A new (or damaged) journal: an active one with nothing in it.
            std::memset(j.header, 0, sizeof(Header));
            j.header->journalId = NewJournalId();
            j.header->maximumSize = kDefaultMaximum;
            j.header->allocationDelta = kDefaultDelta;
            j.header->state = kActive;
            if (::ftruncate(fd, kHeaderSize) != 0) {
            }
            std::memcpy(j.header->magic, kMagic, sizeof kMagic);
        }
    }
    j.fd = fd;
    j.root = root;
    return &j;
}

off_t OffsetOf(const Header& h, LONGLONG usn) {
    return kHeaderSize + static_cast<off_t>(usn - h.base);
}

void Put16(BYTE* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}
void Put32(BYTE* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
void Put64(BYTE* p, std::uint64_t v) {
    std::memcpy(p, &v, 8);
}
std::uint32_t Get32(const BYTE* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t Get64(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Under g_lock and the exclusive file lock: drops the oldest records while
// the journal holds more than its maximum size and delta.
void Purge(Journal& j) {
    Header& h = *j.header;
    if (static_cast<std::uint64_t>(h.nextUsn - h.firstUsn) <= h.maximumSize + h.allocationDelta)
        return;
    const LONGLONG target = h.nextUsn - static_cast<LONGLONG>(h.maximumSize);
    std::vector<BYTE> buffer(static_cast<size_t>(target - h.firstUsn) + 65536);
    const ssize_t n = ::pread(j.fd, buffer.data(), buffer.size(), OffsetOf(h, h.firstUsn));
    LONGLONG at = h.firstUsn;
    while (n > 0 && at < target) {
        const size_t pos = static_cast<size_t>(at - h.firstUsn);
        if (pos + 4 > static_cast<size_t>(n)) break;
        const std::uint32_t length = Get32(buffer.data() + pos);
        if (length < kRecordHead || length % 8) break;
        at += length;
    }
    if (at <= h.firstUsn) return;
    ::fallocate(j.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, OffsetOf(h, h.firstUsn),
                at - h.firstUsn);
    h.firstUsn = at;
}

// Appends one record (its USN field is filled in here).
void Append(char16_t letter, std::vector<BYTE>& record) {
    std::lock_guard<std::mutex> g(g_lock);
    Journal* j = Open(letter);
    if (!j) return;
    FileLock lock(j->fd, LOCK_EX);
    Header& h = *j->header;
    if (h.state != kActive) return;
    Put64(record.data() + 24, static_cast<std::uint64_t>(h.nextUsn));
    const off_t at = OffsetOf(h, h.nextUsn);
    size_t done = 0;
    while (done < record.size()) {
        const ssize_t w = ::pwrite(j->fd, record.data() + done, record.size() - done,
                                   at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // a full disk loses the record, never the file's change
        done += static_cast<size_t>(w);
    }
    h.nextUsn += static_cast<LONGLONG>(record.size());
    Purge(*j);
}

std::vector<BYTE> MakeRecord(std::uint64_t file, std::uint64_t parent, DWORD reasons,
                             DWORD attributes, const std::u16string& name) {
    const size_t nameBytes = 2 * std::min<size_t>(name.size(), 255);
    std::vector<BYTE> r((kRecordHead + nameBytes + 7) & ~size_t(7), 0);
    Put32(r.data(), static_cast<std::uint32_t>(r.size()));
    Put16(r.data() + 4, 2);
    Put16(r.data() + 6, 0);
    Put64(r.data() + 8, file);
    Put64(r.data() + 16, parent);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    Put64(r.data() + 32,
          (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    Put32(r.data() + 40, reasons);
    Put32(r.data() + 52, attributes);
    Put16(r.data() + 56, static_cast<std::uint16_t>(nameBytes));
    Put16(r.data() + 58, static_cast<std::uint16_t>(kRecordHead));
    std::memcpy(r.data() + kRecordHead, name.data(), nameBytes);
    return r;
}

// The drive of a full Windows path whose volume keeps a journal; 0 else.
char16_t JournalVolume(const std::u16string& windowsPath) {
    if (!VolumeHoldsStreams(windowsPath)) return 0;
    const char16_t c = windowsPath[0];
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// The last component of a Windows path, without a stream's part.
std::u16string NameOf(const std::u16string& windowsPath) {
    const size_t cut = windowsPath.find_last_of(u'\\');
    std::u16string name = cut == std::u16string::npos ? windowsPath : windowsPath.substr(cut + 1);
    if (cut != std::u16string::npos || name.size() < 2 || name[1] != u':') {
        const size_t colon = name.find(u':');
        if (colon != std::u16string::npos) name.resize(colon);
    }
    return name;
}

std::uint64_t ParentOf(const std::string& hostPath) {
    struct stat st {};
    const std::string parent = hostPath.substr(0, hostPath.rfind('/'));
    return ::stat(parent.c_str(), &st) == 0 ? st.st_ino : 0;
}

DWORD RecordAttributes(const struct stat& st, const std::string& hostPath) {
    return AttributesOfStat(st, hostPath, -1);
}

// Under file.usnLock: learns where the open's records go (once).
bool Identify(FileObject& f) {
    if (f.usnIdentified) return f.usnVolume != 0;
    f.usnIdentified = true;
    if (f.device != FileDevice::Disk || f.volume) return false;
    f.usnVolume = JournalVolume(f.windowsPath);
    if (!f.usnVolume) return false;
    const std::string& host = f.streamOf.empty() ? f.hostPath : f.streamOf;
    struct stat st {};
    if ((f.streamOf.empty() ? ::fstat(f.fd, &st) : ::lstat(host.c_str(), &st)) != 0) {
        f.usnVolume = 0;
        return false;
    }
    f.usnFile = st.st_ino;
    f.usnParent = ParentOf(host);
    f.usnName = NameOf(f.windowsPath);
    return true;
}

void WriteFor(FileObject& f, DWORD reasons) {
    const std::string& host = f.streamOf.empty() ? f.hostPath : f.streamOf;
    struct stat st {};
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (::lstat(host.c_str(), &st) == 0) attributes = RecordAttributes(st, host);
    std::vector<BYTE> record = MakeRecord(f.usnFile, f.usnParent, reasons, attributes, f.usnName);
    Append(f.usnVolume, record);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

void RecordFileChange(FileObject& f, DWORD reasons) {
    if ((f.usnReasons.load(std::memory_order_relaxed) & reasons) == reasons) return;
    std::lock_guard<std::mutex> g(f.usnLock);
    const DWORD before = f.usnReasons.load(std::memory_order_relaxed);
    if ((before & reasons) == reasons) return;
    if (!Identify(f)) {
        // No journal sees this open: never ask again.
        f.usnReasons.store(~0u, std::memory_order_relaxed);
        return;
    }
    f.usnReasons.store(before | reasons, std::memory_order_relaxed);
    WriteFor(f, before | reasons);
}

void RecordFileClose(FileObject& f) {
    const DWORD seen = f.usnReasons.load(std::memory_order_relaxed);
    if (seen == 0 || seen == ~0u) return;
    std::lock_guard<std::mutex> g(f.usnLock);
    const DWORD reasons = f.usnReasons.load(std::memory_order_relaxed);
    if (!reasons || !f.usnIdentified || !f.usnVolume) return;
    WriteFor(f, reasons | USN_REASON_CLOSE);
}

void RecordPathChange(const std::string& hostPath, const std::u16string& windowsPath,
                      const struct stat& st, DWORD reasons) {
    const char16_t letter = JournalVolume(windowsPath);
    if (!letter) return;
    const std::uint64_t parent = ParentOf(hostPath);
    const DWORD attributes = RecordAttributes(st, hostPath);
    const std::u16string name = NameOf(windowsPath);
    std::vector<BYTE> change = MakeRecord(st.st_ino, parent, reasons, attributes, name);
    Append(letter, change);
    if (reasons & USN_REASON_FILE_DELETE) return;  // one record: the deletion closes it
    std::vector<BYTE> close =
        MakeRecord(st.st_ino, parent, reasons | USN_REASON_CLOSE, attributes, name);
    Append(letter, close);
}

void RecordRename(const std::string& oldHost, const std::u16string& oldWindows,
                  const struct stat& before, const std::string& newHost,
                  const std::u16string& newWindows) {
    const char16_t letter = JournalVolume(newWindows);
    if (!letter) return;
    const DWORD attributes = RecordAttributes(before, newHost);
    std::vector<BYTE> old = MakeRecord(before.st_ino, ParentOf(oldHost), USN_REASON_RENAME_OLD_NAME,
                                       attributes, NameOf(oldWindows));
    Append(letter, old);
    const std::uint64_t parent = ParentOf(newHost);
    const std::u16string name = NameOf(newWindows);
    std::vector<BYTE> added =
        MakeRecord(before.st_ino, parent, USN_REASON_RENAME_NEW_NAME, attributes, name);
    Append(letter, added);
    std::vector<BYTE> close = MakeRecord(
        before.st_ino, parent, USN_REASON_RENAME_NEW_NAME | USN_REASON_CLOSE, attributes, name);
    Append(letter, close);
}

BOOL QueryUsnJournal(char16_t letter, void* out, DWORD outSize, LPDWORD returned) {
    if (!JournalVolume(std::u16string{letter, u':', u'\\'})) return Fail(ERROR_INVALID_FUNCTION);
    if (!out || outSize < 56) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::lock_guard<std::mutex> g(g_lock);
    Journal* j = Open(letter);
    if (!j) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    FileLock lock(j->fd, LOCK_SH);
    const Header h = *j->header;
    if (h.state != kActive) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    auto* o = static_cast<BYTE*>(out);
    Put64(o, h.journalId);
    Put64(o + 8, static_cast<std::uint64_t>(h.firstUsn));
    Put64(o + 16, static_cast<std::uint64_t>(h.nextUsn));
    Put64(o + 24, static_cast<std::uint64_t>(h.lowestValidUsn));
    Put64(o + 32, static_cast<std::uint64_t>(kMaxUsn));
    Put64(o + 40, h.maximumSize);
    Put64(o + 48, h.allocationDelta);
    if (returned) *returned = 56;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ReadUsnJournal(char16_t letter, const void* in, DWORD inSize, void* out, DWORD outSize,
                    LPDWORD returned) {
    if (!JournalVolume(std::u16string{letter, u':', u'\\'})) return Fail(ERROR_INVALID_FUNCTION);
    if (!in || inSize < 40) return Fail(ERROR_INVALID_PARAMETER);
    if (!out || outSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const auto* request = static_cast<const BYTE*>(in);
    LONGLONG start = static_cast<LONGLONG>(Get64(request));
    const DWORD mask = Get32(request + 8);
    const bool onlyOnClose = Get32(request + 12) != 0;
    const std::uint64_t id = Get64(request + 32);
    std::lock_guard<std::mutex> g(g_lock);
    Journal* j = Open(letter);
    if (!j) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    FileLock lock(j->fd, LOCK_SH);
    const Header h = *j->header;
    if (h.state != kActive) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    if (id != h.journalId) return Fail(ERROR_INVALID_PARAMETER);
    if (start == 0) start = h.firstUsn;
    if (start < h.firstUsn) return Fail(ERROR_JOURNAL_ENTRY_DELETED);
    auto* o = static_cast<BYTE*>(out);
    DWORD at = 8;
    LONGLONG next = std::min(start, h.nextUsn);
    std::vector<BYTE> chunk(65536);
    while (next < h.nextUsn) {
        const size_t want = static_cast<size_t>(
            std::min<LONGLONG>(static_cast<LONGLONG>(chunk.size()), h.nextUsn - next));
        const ssize_t n = ::pread(j->fd, chunk.data(), want, OffsetOf(h, next));
        if (n <= 0) break;
        size_t pos = 0;
        bool full = false;
        while (pos + kRecordHead <= static_cast<size_t>(n)) {
            const std::uint32_t length = Get32(chunk.data() + pos);
            if (length < kRecordHead || length % 8) return Fail(ERROR_JOURNAL_ENTRY_DELETED);
            if (pos + length > static_cast<size_t>(n)) break;  // read it in the next chunk
            const DWORD reasons = Get32(chunk.data() + pos + 40);
            const bool wanted =
                (reasons & mask) != 0 && (!onlyOnClose || (reasons & USN_REASON_CLOSE));
            if (wanted) {
                if (length > outSize - at) {
                    full = true;
                    break;
                }
                std::memcpy(o + at, chunk.data() + pos, length);
                at += length;
            }
            pos += length;
            next += length;
        }
        if (full) break;
        if (pos == 0) {
            if (chunk.size() >= (1u << 24)) break;
            chunk.resize(chunk.size() * 2);  // a record longer than the chunk
        }
    }
    Put64(o, static_cast<std::uint64_t>(next));
    if (returned) *returned = at;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CreateUsnJournal(char16_t letter, const void* in, DWORD inSize) {
    if (!JournalVolume(std::u16string{letter, u':', u'\\'})) return Fail(ERROR_INVALID_FUNCTION);
    if (!in || inSize < 16) return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t maximum = Get64(in);
    const std::uint64_t delta = Get64(static_cast<const BYTE*>(in) + 8);
    std::lock_guard<std::mutex> g(g_lock);
    Journal* j = Open(letter);
    if (!j) return Fail(ERROR_ACCESS_DENIED);
    FileLock lock(j->fd, LOCK_EX);
    Header& h = *j->header;
    if (h.state != kActive) {
        h.journalId = NewJournalId();
        h.lowestValidUsn = h.firstUsn = h.base = h.nextUsn;
        if (::ftruncate(j->fd, kHeaderSize) != 0) return Fail(ERROR_DISK_FULL);
        h.state = kActive;
    }
    if (maximum) h.maximumSize = maximum;
    if (delta) h.allocationDelta = delta;
    Purge(*j);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteUsnJournal(char16_t letter, const void* in, DWORD inSize) {
    if (!JournalVolume(std::u16string{letter, u':', u'\\'})) return Fail(ERROR_INVALID_FUNCTION);
    if (!in || inSize < 16) return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t id = Get64(in);
    const DWORD flags = Get32(static_cast<const BYTE*>(in) + 8);
    if (!(flags & (USN_DELETE_FLAG_DELETE | USN_DELETE_FLAG_NOTIFY)))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(g_lock);
    Journal* j = Open(letter);
    if (!j) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    FileLock lock(j->fd, LOCK_EX);
    Header& h = *j->header;
    if (h.state != kActive) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    if (!(flags & USN_DELETE_FLAG_DELETE)) {  // notify alone: nothing is being deleted
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (id != h.journalId) return Fail(ERROR_INVALID_PARAMETER);
    h.state = kDeleted;
    h.firstUsn = h.base = h.nextUsn;
    if (::ftruncate(j->fd, kHeaderSize) != 0) return Fail(ERROR_DISK_FULL);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace winsys
