// BackupRead, BackupSeek and BackupWrite over the machine's files.
#include "winsys/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "internal/fault.h"
#include "internal/file_meta.h"
#include "internal/files.h"
#include "internal/hooks.h"
#include "internal/usn_journal.h"
#include "ntfile/reparse.h"
#include "winsys/filesec.h"
#include "winsys/ntfile.h"
#include "winsys/security.h"
#include "winsys/testing.h"

namespace {

using winsys::FileObject;

constexpr DWORD kHeaderSize = 20;
// The longest stream name a file system gives (":" + 255 characters +
// ":$DATA") and the largest security descriptor and reparse buffer: a
// header that claims more is no header of a stream.
constexpr DWORD kMaxNameSize = 2 * 300;
constexpr ULONGLONG kMaxSecuritySize = 64 * 1024;

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

void Put32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void Put64(BYTE* p, ULONGLONG v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD Get32(const BYTE* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}
ULONGLONG Get64(const BYTE* p) {
    return Get32(p) | (static_cast<ULONGLONG>(Get32(p + 4)) << 32);
}

// The contexts handed out and not yet released: a pointer the caller made
// up, or one already released, is refused rather than followed.
class ContextTable {
public:
    void Add(void* p) {
        std::lock_guard<std::mutex> g(m_lock);
        m_live.insert(p);
    }
    bool Remove(void* p) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_live.erase(p) != 0;
    }
    bool Has(void* p) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_live.count(p) != 0;
    }

private:
    std::mutex m_lock;
    std::set<void*> m_live;
};

ContextTable& Contexts() {
    static auto* table = new ContextTable;
    return *table;
}

// --- BackupRead ------------------------------------------------------------

// One stream: its header, name and kept bytes, then (BACKUP_DATA) the
// file's bytes read from the descriptor.
struct ReadStream {
    std::vector<BYTE> head;  // header, name and the bytes kept in memory
    DWORD dataStart = kHeaderSize;
    ULONGLONG fileBytes = 0;  // bytes that follow from the file
    int fd = -1;              // where they come from: a named stream's file, else the file
    ULONGLONG Size() const { return head.size() + fileBytes; }
};

struct ReadContext {
    ~ReadContext() {
        for (const ReadStream& s : streams)
            if (s.fd >= 0) ::close(s.fd);
    }
    std::shared_ptr<FileObject> file;
    std::vector<ReadStream> streams;
    std::size_t index = 0;
    ULONGLONG offset = 0;  // inside streams[index]
};

ReadStream MakeStream(DWORD id, DWORD attributes, const std::vector<BYTE>& data,
                      ULONGLONG fileBytes, const std::u16string& name = std::u16string()) {
    ReadStream s;
    s.head.assign(kHeaderSize, 0);
    const DWORD nameSize = static_cast<DWORD>(2 * name.size());
    Put32(s.head.data(), id);
    Put32(s.head.data() + 4, attributes);
    Put64(s.head.data() + 8, data.size() + fileBytes);
    Put32(s.head.data() + 16, nameSize);
    const auto* nameBytes = reinterpret_cast<const BYTE*>(name.data());
    s.head.insert(s.head.end(), nameBytes, nameBytes + nameSize);
    s.dataStart = kHeaderSize + nameSize;
    s.head.insert(s.head.end(), data.begin(), data.end());
    s.fileBytes = fileBytes;
    return s;
}

bool BuildStreams(ReadContext& c, bool processSecurity) {
    FileObject& f = *c.file;
    if (processSecurity && !f.windowsPath.empty()) {
        if (!(f.access & (READ_CONTROL | ACCESS_SYSTEM_SECURITY))) return Fail(ERROR_ACCESS_DENIED);
        SECURITY_INFORMATION info = 0;
        if (f.access & READ_CONTROL)
            info |=
                OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        if (f.access & ACCESS_SYSTEM_SECURITY) info |= SACL_SECURITY_INFORMATION;
        DWORD needed = 0;
        if (!GetFileSecurityW(f.windowsPath.c_str(), info, nullptr, 0, &needed) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
        std::vector<BYTE> sd(needed);
        if (!GetFileSecurityW(f.windowsPath.c_str(), info, sd.data(), needed, &needed))
            return false;
        sd.resize(needed);
        c.streams.push_back(MakeStream(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, sd, 0));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return Fail(winsys::Win32FromErrno(errno));
    const bool extras = !f.pathOnly && f.streamOf.empty() && !S_ISLNK(st.st_mode);
    if (extras) {
        std::vector<BYTE> eas;
        winsys::ReadEas(f.hostPath, f.fd, &eas);
        if (!eas.empty())
            c.streams.push_back(MakeStream(BACKUP_EA_DATA, STREAM_NORMAL_ATTRIBUTE, eas, 0));
    }
    if (!f.pathOnly && !f.isDirectory && S_ISREG(st.st_mode)) {
        if (!winsys::HasReadAccess(f.access)) return Fail(ERROR_ACCESS_DENIED);
        c.streams.push_back(MakeStream(BACKUP_DATA, STREAM_NORMAL_ATTRIBUTE, {},
                                       static_cast<ULONGLONG>(st.st_size)));
    }
    if (extras) {
        for (const winsys::NamedStream& named : winsys::ListStreams(f.hostPath, f.fd)) {
            if (!winsys::HasReadAccess(f.access)) return Fail(ERROR_ACCESS_DENIED);
            const int fd = ::open(named.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;  // removed meanwhile
            struct stat ss {};
            ::fstat(fd, &ss);
            ReadStream s =
                MakeStream(BACKUP_ALTERNATE_DATA, STREAM_NORMAL_ATTRIBUTE, {},
                           static_cast<ULONGLONG>(ss.st_size), u":" + named.name + u":$DATA");
            s.fd = fd;
            c.streams.push_back(std::move(s));
        }
    }
    if (f.flags & FILE_FLAG_OPEN_REPARSE_POINT) {
        std::vector<unsigned char> data;
        if (winsys::ReadReparseData(f.hostPath, &data))
            c.streams.push_back(MakeStream(BACKUP_REPARSE_DATA, STREAM_NORMAL_ATTRIBUTE,
                                           std::vector<BYTE>(data.begin(), data.end()), 0));
        else if (GetLastError() != ERROR_NOT_A_REPARSE_POINT)
            return false;
    }
    return true;
}

// Copies up to `size` bytes of the streams from the context's place on.
bool ReadStreams(ReadContext& c, BYTE* out, DWORD size, DWORD* done) {
    *done = 0;
    while (*done < size && c.index < c.streams.size()) {
        ReadStream& s = c.streams[c.index];
        if (c.offset >= s.Size()) {
            ++c.index;
            c.offset = 0;
            continue;
        }
        const ULONGLONG want = std::min<ULONGLONG>(size - *done, s.Size() - c.offset);
        if (c.offset < s.head.size()) {
            const ULONGLONG n = std::min<ULONGLONG>(want, s.head.size() - c.offset);
            std::memcpy(out + *done, s.head.data() + c.offset, n);
            *done += static_cast<DWORD>(n);
            c.offset += n;
            continue;
        }
        const off_t at = static_cast<off_t>(c.offset - s.head.size());
        ssize_t r;
        do {
            r = ::pread(s.fd >= 0 ? s.fd : c.file->fd, out + *done, want, at);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return Fail(winsys::Win32FromErrno(errno));
        if (r == 0) {
            // The file shrank since the header was made: the rest reads as
            // zeros, so the stream keeps the size its header gives.
            std::memset(out + *done, 0, want);
            r = static_cast<ssize_t>(want);
        }
        *done += static_cast<DWORD>(r);
        c.offset += static_cast<ULONGLONG>(r);
    }
    return true;
}

// --- BackupWrite -----------------------------------------------------------

struct WriteContext {
    ~WriteContext() {
        if (streamFd >= 0) ::close(streamFd);
    }
    std::shared_ptr<FileObject> file;
    std::vector<BYTE> name;  // a named stream's name, as the header gives it
    int streamFd = -1;       // the named stream being written
    BYTE header[kHeaderSize] = {};
    DWORD headerHave = 0;
    DWORD id = 0;
    ULONGLONG nameLeft = 0;
    ULONGLONG dataLeft = 0;
    ULONGLONG dataDone = 0;    // data bytes of this stream taken so far
    std::vector<BYTE> kept;    // security, reparse and sparse-offset bytes
    ULONGLONG sparseBase = 0;  // the file offset of this sparse block
    bool inStream = false;     // a header was taken, its name or data not yet
    DWORD failed = 0;          // a refused stream: every later call fails
};

// Bounds-checked self-relative security descriptor of `size` bytes.
bool ValidSid(const BYTE* base, DWORD size, DWORD at) {
    if (at == 0) return true;
    if (at > size || size - at < 8) return false;
    const DWORD length = 8 + 4u * base[at + 1];
    return base[at] == 1 && base[at + 1] <= 15 && size - at >= length;
}

bool ValidAcl(const BYTE* base, DWORD size, DWORD at) {
    if (at == 0) return true;
    if (at > size || size - at < 8) return false;
    const DWORD aclSize = base[at + 2] | (base[at + 3] << 8);
    const DWORD count = base[at + 4] | (base[at + 5] << 8);
    if (aclSize < 8 || aclSize > size - at) return false;
    DWORD pos = 8;
    for (DWORD i = 0; i < count; ++i) {
        if (aclSize - pos < 4) return false;
        const BYTE* ace = base + at + pos;
        const DWORD aceSize = ace[2] | (ace[3] << 8);
        if (aceSize < 4 || aceSize > aclSize - pos) return false;
        if (ace[0] <= 2) {  // allowed, denied, audit: mask then the SID
            if (aceSize < 16) return false;
            const DWORD sidLength = 8 + 4u * ace[9];
            if (ace[8] != 1 || ace[9] > 15 || aceSize - 8 < sidLength) return false;
        }
        pos += aceSize;
    }
    return true;
}

bool ValidDescriptor(const BYTE* sd, DWORD size) {
    if (size < 20 || sd[0] != SECURITY_DESCRIPTOR_REVISION) return false;
    const DWORD control = sd[2] | (sd[3] << 8);
    if (!(control & SE_SELF_RELATIVE)) return false;
    return ValidSid(sd, size, Get32(sd + 4)) && ValidSid(sd, size, Get32(sd + 8)) &&
           ValidAcl(sd, size, (control & SE_SACL_PRESENT) ? Get32(sd + 12) : 0) &&
           ValidAcl(sd, size, (control & SE_DACL_PRESENT) ? Get32(sd + 16) : 0);
}

bool ApplySecurity(WriteContext& c) {
    FileObject& f = *c.file;
    const BYTE* sd = c.kept.data();
    const DWORD size = static_cast<DWORD>(c.kept.size());
    if (!ValidDescriptor(sd, size)) return Fail(ERROR_INVALID_DATA);
    const DWORD control = sd[2] | (sd[3] << 8);
    SECURITY_INFORMATION info = 0;
    DWORD needed = 0;
    if (Get32(sd + 4)) info |= OWNER_SECURITY_INFORMATION, needed |= WRITE_OWNER;
    if (Get32(sd + 8)) info |= GROUP_SECURITY_INFORMATION, needed |= WRITE_OWNER;
    if (control & SE_DACL_PRESENT) info |= DACL_SECURITY_INFORMATION, needed |= WRITE_DAC;
    if (control & SE_SACL_PRESENT)
        info |= SACL_SECURITY_INFORMATION, needed |= ACCESS_SYSTEM_SECURITY;
    if ((f.access & needed) != needed) return Fail(ERROR_ACCESS_DENIED);
    if (info == 0) return true;
    std::vector<BYTE> copy(c.kept);
    return SetFileSecurityW(f.windowsPath.c_str(), info, copy.data()) != FALSE;
}

bool ApplyReparse(WriteContext& c) {
    FileObject& f = *c.file;
    if (!(f.access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) return Fail(ERROR_ACCESS_DENIED);
    return winsys::WriteReparseData(f.hostPath, c.kept.data(), static_cast<DWORD>(c.kept.size()));
}

// The named stream of the header just read (":name:$DATA"), made anew in
// the file's extras folder. A target that cannot hold it (another file
// system, or a host that keeps no extended attributes) answers
// ERROR_PATH_NOT_FOUND, as a volume without streams does.
bool OpenAlternate(WriteContext& c) {
    FileObject& f = *c.file;
    if (!winsys::HasWriteAccess(f.access)) return Fail(ERROR_ACCESS_DENIED);
    std::u16string text(c.name.size() / 2, u'\0');
    std::memcpy(text.data(), c.name.data(), 2 * text.size());
    std::u16string file, stream;
    DWORD error = 0;
    if (!winsys::SplitStreamPath(u"file" + text, &file, &stream, &error) || error ||
        stream.empty() || file != u"file")
        return Fail(ERROR_INVALID_DATA);
    const std::string folder = f.streamOf.empty() && winsys::VolumeHoldsStreams(f.windowsPath)
                                   ? winsys::ExtrasFolder(f.hostPath, f.fd, true)
                                   : std::string();
    if (folder.empty()) {
        c.failed = ERROR_PATH_NOT_FOUND;
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    c.streamFd = ::open(winsys::StreamFile(folder, stream).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (c.streamFd < 0) return Fail(winsys::Win32FromErrno(errno));
    winsys::RecordFileChange(f, USN_REASON_STREAM_CHANGE | USN_REASON_NAMED_DATA_EXTEND);
    return true;
}

bool WriteData(WriteContext& c, const BYTE* data, DWORD n) {
    FileObject& f = *c.file;
    const bool named = c.id == BACKUP_ALTERNATE_DATA;
    if (!named && (f.isDirectory || f.pathOnly)) return Fail(ERROR_INVALID_FUNCTION);
    if (!winsys::HasWriteAccess(f.access)) return Fail(ERROR_ACCESS_DENIED);
    if (named && c.streamFd < 0 && !OpenAlternate(c)) return false;
    const ULONGLONG at = (c.id == BACKUP_SPARSE_BLOCK ? c.sparseBase : 0) + c.dataDone;
    DWORD done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(named ? c.streamFd : f.fd, data + done, n - done,
                             static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Fail(r < 0 ? winsys::Win32FromErrno(errno) : ERROR_DISK_FULL);
        done += static_cast<DWORD>(r);
    }
    if (!named) winsys::RecordFileChange(f, USN_REASON_DATA_EXTEND);
    return true;
}

bool ApplyEas(WriteContext& c) {
    FileObject& f = *c.file;
    if (!(f.access & FILE_WRITE_EA)) return Fail(ERROR_ACCESS_DENIED);
    if (!winsys::WriteEas(f.hostPath, f.fd, c.kept.data(), static_cast<DWORD>(c.kept.size())))
        return Fail(GetLastError() == ERROR_EA_LIST_INCONSISTENT ? ERROR_INVALID_DATA
                                                                 : GetLastError());
    winsys::RecordFileChange(f, USN_REASON_EA_CHANGE);
    return true;
}

// The header just completed: checks it and readies the stream.
bool StartStream(WriteContext& c) {
    c.id = Get32(c.header);
    const ULONGLONG size = Get64(c.header + 8);
    const DWORD nameSize = Get32(c.header + 16);
    if (c.id == BACKUP_INVALID || c.id > BACKUP_TXFS_DATA || nameSize > kMaxNameSize ||
        (nameSize & 1))
        return Fail(ERROR_INVALID_DATA);
    switch (c.id) {
        case BACKUP_EA_DATA:
        case BACKUP_ALTERNATE_DATA:
            // Only a volume that holds streams has a place for them. The
            // extended attributes come before the data, so a target without
            // them takes the stream and drops it (EndStream); a named
            // stream it cannot hold is refused.
            if (c.id == BACKUP_ALTERNATE_DATA &&
                (!c.file->streamOf.empty() || !winsys::VolumeHoldsStreams(c.file->windowsPath))) {
                c.failed = ERROR_PATH_NOT_FOUND;
                return Fail(ERROR_PATH_NOT_FOUND);
            }
            if (c.id == BACKUP_ALTERNATE_DATA && nameSize < 2 * 8) return Fail(ERROR_INVALID_DATA);
            if (c.id == BACKUP_EA_DATA && (size == 0 || size > 65536))
                return Fail(ERROR_INVALID_DATA);
            break;
        case BACKUP_OBJECT_ID:
            // No place for them on this machine.
            c.failed = ERROR_PATH_NOT_FOUND;
            return Fail(ERROR_PATH_NOT_FOUND);
        case BACKUP_SECURITY_DATA:
        case BACKUP_REPARSE_DATA:
            if (size >
                (c.id == BACKUP_REPARSE_DATA ? MAXIMUM_REPARSE_DATA_BUFFER_SIZE : kMaxSecuritySize))
                return Fail(ERROR_INVALID_DATA);
            break;
        case BACKUP_SPARSE_BLOCK:
            if (size < 8) return Fail(ERROR_INVALID_DATA);
            break;
        default:
            break;
    }
    c.nameLeft = nameSize;
    c.dataLeft = size;
    c.dataDone = 0;
    c.kept.clear();
    c.name.clear();
    c.inStream = true;
    return true;
}

// The stream's data is complete.
bool EndStream(WriteContext& c, bool processSecurity) {
    c.inStream = false;
    c.headerHave = 0;
    if (c.id == BACKUP_SECURITY_DATA) return !processSecurity || ApplySecurity(c);
    if (c.id == BACKUP_REPARSE_DATA) return ApplyReparse(c);
    if (c.id == BACKUP_EA_DATA)
        return !c.file->streamOf.empty() || !winsys::VolumeHoldsStreams(c.file->windowsPath) ||
               ApplyEas(c);
    if (c.id == BACKUP_ALTERNATE_DATA) {
        if (c.streamFd < 0 && !OpenAlternate(c)) return false;  // an empty stream
        ::close(c.streamFd);
        c.streamFd = -1;
    }
    return true;
}

bool WriteStreams(WriteContext& c, const BYTE* in, DWORD size, bool processSecurity, DWORD* taken) {
    *taken = 0;
    while (*taken < size || (c.inStream && c.nameLeft == 0 && c.dataLeft == 0)) {
        if (!c.inStream) {
            const DWORD n = std::min(kHeaderSize - c.headerHave, size - *taken);
            std::memcpy(c.header + c.headerHave, in + *taken, n);
            c.headerHave += n;
            *taken += n;
            if (c.headerHave < kHeaderSize) return true;
            if (!StartStream(c)) return false;
            continue;
        }
        if (c.nameLeft) {
            const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(c.nameLeft, size - *taken));
            if (c.id == BACKUP_ALTERNATE_DATA)
                c.name.insert(c.name.end(), in + *taken, in + *taken + n);
            c.nameLeft -= n;
            *taken += n;
            continue;
        }
        if (c.dataLeft == 0) {
            if (!EndStream(c, processSecurity)) return false;
            continue;
        }
        DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(c.dataLeft, size - *taken));
        const BYTE* p = in + *taken;
        switch (c.id) {
            case BACKUP_DATA:
            case BACKUP_ALTERNATE_DATA:
                if (!WriteData(c, p, n)) return false;
                c.dataDone += n;
                break;
            case BACKUP_SPARSE_BLOCK:
                if (c.kept.size() < 8) {
                    n = std::min<DWORD>(n, static_cast<DWORD>(8 - c.kept.size()));
                    c.kept.insert(c.kept.end(), p, p + n);
                    if (c.kept.size() == 8) c.sparseBase = Get64(c.kept.data());
                } else {
                    if (!WriteData(c, p, n)) return false;
                    c.dataDone += n;
                }
                break;
            case BACKUP_SECURITY_DATA:
            case BACKUP_REPARSE_DATA:
            case BACKUP_EA_DATA:
                c.kept.insert(c.kept.end(), p, p + n);
                break;
            default:  // links, properties, transactions: nothing to keep
                break;
        }
        c.dataLeft -= n;
        *taken += n;
    }
    return true;
}

template <class Context>
Context* Find(LPVOID* lpContext) {
    void* p = *lpContext;
    if (p && !Contexts().Has(p)) return nullptr;
    return static_cast<Context*>(p);
}

template <class Context>
BOOL Release(LPVOID* lpContext) {
    if (!lpContext) return Fail(ERROR_INVALID_PARAMETER);
    void* p = *lpContext;
    if (p) {
        if (!Contexts().Remove(p)) return Fail(ERROR_INVALID_PARAMETER);
        delete static_cast<Context*>(p);
        *lpContext = nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL WINAPI BackupRead(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToRead,
                       LPDWORD lpNumberOfBytesRead, BOOL bAbort, BOOL bProcessSecurity,
                       LPVOID* lpContext) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    if (bAbort) return Release<ReadContext>(lpContext);
    WINSYS_FAIL_POINT("BackupRead", FALSE);
    if (!lpContext || !lpNumberOfBytesRead || (!lpBuffer && nNumberOfBytesToRead))
        return Fail(ERROR_INVALID_PARAMETER);
    ReadContext* c = Find<ReadContext>(lpContext);
    if (*lpContext && !c) return Fail(ERROR_INVALID_PARAMETER);
    if (!c) {
        auto file = winsys::FileFromHandle(hFile);
        if (!file) return FALSE;
        if (file->device != winsys::FileDevice::Disk) return Fail(ERROR_INVALID_FUNCTION);
        auto made = std::make_unique<ReadContext>();
        made->file = std::move(file);
        if (!BuildStreams(*made, bProcessSecurity != FALSE)) return FALSE;
        c = made.release();
        Contexts().Add(c);
        *lpContext = c;
    }
    DWORD done = 0;
    const bool ok = ReadStreams(*c, lpBuffer, nNumberOfBytesToRead, &done);
    *lpNumberOfBytesRead = done;
    if (!ok) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI BackupSeek(HANDLE /*hFile*/, DWORD dwLowBytesToSeek, DWORD dwHighBytesToSeek,
                       LPDWORD lpdwLowByteSeeked, LPDWORD lpdwHighByteSeeked, LPVOID* lpContext) {
    if (lpdwLowByteSeeked) *lpdwLowByteSeeked = 0;
    if (lpdwHighByteSeeked) *lpdwHighByteSeeked = 0;
    WINSYS_FAIL_POINT("BackupSeek", FALSE);
    if (!lpContext || !lpdwLowByteSeeked || !lpdwHighByteSeeked)
        return Fail(ERROR_INVALID_PARAMETER);
    ReadContext* c = Find<ReadContext>(lpContext);
    if (!c) return Fail(ERROR_INVALID_PARAMETER);
    const ULONGLONG want = (static_cast<ULONGLONG>(dwHighBytesToSeek) << 32) | dwLowBytesToSeek;
    ULONGLONG moved = 0;
    if (c->index < c->streams.size()) {
        const ReadStream& s = c->streams[c->index];
        // Only the data, once the header and the name have been read.
        if (c->offset >= s.dataStart) moved = std::min(want, s.Size() - c->offset);
        c->offset += moved;
    }
    *lpdwLowByteSeeked = static_cast<DWORD>(moved);
    *lpdwHighByteSeeked = static_cast<DWORD>(moved >> 32);
    if (moved < want) return Fail(ERROR_SEEK);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI BackupWrite(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPDWORD lpNumberOfBytesWritten, BOOL bAbort, BOOL bProcessSecurity,
                        LPVOID* lpContext) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    if (bAbort) return Release<WriteContext>(lpContext);
    WINSYS_FAIL_POINT("BackupWrite", FALSE);
    if (!lpContext || !lpNumberOfBytesWritten || (!lpBuffer && nNumberOfBytesToWrite))
        return Fail(ERROR_INVALID_PARAMETER);
    WriteContext* c = Find<WriteContext>(lpContext);
    if (*lpContext && !c) return Fail(ERROR_INVALID_PARAMETER);
    if (!c) {
        auto file = winsys::FileFromHandle(hFile);
        if (!file) return FALSE;
        if (file->device != winsys::FileDevice::Disk) return Fail(ERROR_INVALID_FUNCTION);
        auto made = std::make_unique<WriteContext>();
        made->file = std::move(file);
        c = made.release();
        Contexts().Add(c);
        *lpContext = c;
    }
    if (c->failed) return Fail(c->failed);
    DWORD taken = 0;
    const bool ok =
        WriteStreams(*c, lpBuffer, nNumberOfBytesToWrite, bProcessSecurity != FALSE, &taken);
    *lpNumberOfBytesWritten = taken;
    if (!ok) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// --- Encrypted files -------------------------------------------------------

namespace {

// Sets or clears the encrypted attribute of `name` (compression goes with
// encryption).
BOOL SetEncrypted(LPCWSTR name, bool encrypted) {
    winsys::MappedPath m;
    if (!winsys::MapPath(name, &m)) return FALSE;
    struct stat st {};
    if (m.nullDevice) return Fail(ERROR_ACCESS_DENIED);
    if (::lstat(m.hostPath.c_str(), &st) != 0)
        return Fail(m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (!winsys::VolumeHoldsStreams(m.windowsPath) || S_ISLNK(st.st_mode))
        return Fail(ERROR_NOT_SUPPORTED);
    if (m.readOnly) return Fail(ERROR_ACCESS_DENIED);
    const DWORD attributes = winsys::AttributesOfStat(st, m.hostPath, -1);
    if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_FILE_READ_ONLY);
    const bool now = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    if (now != encrypted) {
        DWORD next = attributes & ~(FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED);
        if (encrypted) next |= FILE_ATTRIBUTE_ENCRYPTED;
        if (!winsys::StoreAttributes(m.hostPath, -1, next)) return FALSE;
        winsys::RecordPathChange(m.hostPath, m.windowsPath, st, USN_REASON_ENCRYPTION_CHANGE);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

constexpr char kRawMagic[8] = {'W', 'S', 'E', 'F', 'S', 'R', 'A', 'W'};
constexpr DWORD kRawVersion = 1, kRawHeader = 16;

// An open of OpenEncryptedFileRawW.
struct RawContext {
    std::u16string path;
    ULONG flags = 0;
};

}  // namespace

BOOL WINAPI EncryptFileW(LPCWSTR lpFileName) {
    WINSYS_FAIL_POINT("EncryptFileW", FALSE);
    if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
    return SetEncrypted(lpFileName, true);
}

BOOL WINAPI DecryptFileW(LPCWSTR lpFileName, DWORD /*dwReserved*/) {
    WINSYS_FAIL_POINT("DecryptFileW", FALSE);
    if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD attributes = GetFileAttributesW(lpFileName);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (!(attributes & FILE_ATTRIBUTE_ENCRYPTED)) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return SetEncrypted(lpFileName, false);
}

namespace {

std::mutex g_rawLock;
winsys::testing::RawFileDouble* g_raw = nullptr;

const bool g_rawReset = [] {
    winsys::AddResetHook([] { winsys::testing::SetRawFileDouble(nullptr); });
    return true;
}();

winsys::testing::RawFileDouble* RawDouble() {
    std::lock_guard<std::mutex> g(g_rawLock);
    return g_raw;
}

}  // namespace

namespace winsys::testing {

void SetRawFileDouble(RawFileDouble* raw) {
    std::lock_guard<std::mutex> g(g_rawLock);
    g_raw = raw;
}

}  // namespace winsys::testing

DWORD WINAPI OpenEncryptedFileRawW(LPCWSTR lpFileName, ULONG ulFlags, PVOID* pvContext) {
    if (winsys::InjectedFailure("OpenEncryptedFileRawW")) return GetLastError();
    if (!pvContext) return ERROR_INVALID_PARAMETER;
    *pvContext = nullptr;
    if (auto* raw = RawDouble())
        return raw->Open(lpFileName ? lpFileName : u"", ulFlags, pvContext);
    if (!lpFileName || !*lpFileName) return ERROR_PATH_NOT_FOUND;
    const bool import = (ulFlags & CREATE_FOR_IMPORT) != 0;
    const bool folder = (ulFlags & CREATE_FOR_DIR) != 0;
    const DWORD attributes = GetFileAttributesW(lpFileName);
    if (import) {
        if (folder && attributes == INVALID_FILE_ATTRIBUTES &&
            !CreateDirectoryW(lpFileName, nullptr))
            return GetLastError();
        if (!folder) {
            HANDLE h = CreateFileW(lpFileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) return GetLastError();
            CloseHandle(h);
        }
    } else if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GetLastError();
    }
    auto context = std::make_unique<RawContext>();
    context->path = lpFileName;
    context->flags = ulFlags;
    *pvContext = context.get();
    Contexts().Add(context.release());
    return ERROR_SUCCESS;
}

DWORD WINAPI ReadEncryptedFileRaw(PFE_EXPORT_FUNC pfExportCallback, PVOID pvCallbackContext,
                                  PVOID pvContext) {
    if (winsys::InjectedFailure("ReadEncryptedFileRaw")) return GetLastError();
    if (!pfExportCallback || !pvContext) return ERROR_INVALID_PARAMETER;
    if (auto* raw = RawDouble()) return raw->Read(pfExportCallback, pvCallbackContext, pvContext);
    if (!Contexts().Has(pvContext)) return ERROR_INVALID_PARAMETER;
    const auto* context = static_cast<RawContext*>(pvContext);
    if (context->flags & CREATE_FOR_IMPORT) return ERROR_ACCESS_DENIED;
    HANDLE h = CreateFileW(context->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    BYTE header[kRawHeader];
    std::memcpy(header, kRawMagic, 8);
    Put32(header + 8, kRawVersion);
    Put32(header + 12, GetFileAttributesW(context->path.c_str()));
    DWORD result = pfExportCallback(header, pvCallbackContext, kRawHeader);
    LPVOID backup = nullptr;
    std::vector<BYTE> buffer(65536);
    while (result == ERROR_SUCCESS) {
        DWORD got = 0;
        if (!BackupRead(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, FALSE, FALSE,
                        &backup)) {
            result = GetLastError();
            break;
        }
        if (got == 0) break;
        result = pfExportCallback(buffer.data(), pvCallbackContext, got);
    }
    BackupRead(h, nullptr, 0, nullptr, TRUE, FALSE, &backup);
    CloseHandle(h);
    return result;
}

DWORD WINAPI WriteEncryptedFileRaw(PFE_IMPORT_FUNC pfImportCallback, PVOID pvCallbackContext,
                                   PVOID pvContext) {
    if (winsys::InjectedFailure("WriteEncryptedFileRaw")) return GetLastError();
    if (!pfImportCallback || !pvContext) return ERROR_INVALID_PARAMETER;
    if (auto* raw = RawDouble()) return raw->Write(pfImportCallback, pvCallbackContext, pvContext);
    if (!Contexts().Has(pvContext)) return ERROR_INVALID_PARAMETER;
    const auto* context = static_cast<RawContext*>(pvContext);
    if (!(context->flags & CREATE_FOR_IMPORT)) return ERROR_ACCESS_DENIED;
    HANDLE h = CreateFileW(context->path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    std::vector<BYTE> buffer(65536);
    std::vector<BYTE> header;
    DWORD result = ERROR_SUCCESS;
    LPVOID backup = nullptr;
    for (;;) {
        ULONG length = static_cast<ULONG>(buffer.size());
        result = pfImportCallback(buffer.data(), pvCallbackContext, &length);
        if (result != ERROR_SUCCESS || length == 0) break;
        length = std::min<ULONG>(length, static_cast<ULONG>(buffer.size()));
        BYTE* data = buffer.data();
        if (header.size() < kRawHeader) {
            const ULONG take =
                std::min<ULONG>(length, kRawHeader - static_cast<ULONG>(header.size()));
            header.insert(header.end(), data, data + take);
            data += take;
            length -= take;
            if (header.size() == kRawHeader && (std::memcmp(header.data(), kRawMagic, 8) != 0 ||
                                                Get32(header.data() + 8) != kRawVersion)) {
                result = ERROR_INVALID_DATA;
                break;
            }
        }
        DWORD put = 0;
        if (length && !BackupWrite(h, data, length, &put, FALSE, FALSE, &backup)) {
            result = GetLastError();
            break;
        }
    }
    if (result == ERROR_SUCCESS && header.size() < kRawHeader) result = ERROR_INVALID_DATA;
    BackupWrite(h, nullptr, 0, nullptr, TRUE, FALSE, &backup);
    CloseHandle(h);
    if (result == ERROR_SUCCESS && !SetEncrypted(context->path.c_str(), true))
        result = GetLastError();
    return result;
}

VOID WINAPI CloseEncryptedFileRaw(PVOID pvContext) {
    if (!pvContext) return;
    if (auto* raw = RawDouble()) {
        raw->Close(pvContext);
        return;
    }
    if (Contexts().Remove(pvContext)) delete static_cast<RawContext*>(pvContext);
}
