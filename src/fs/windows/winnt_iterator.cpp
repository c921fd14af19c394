// The iterators of the NT-path directory and its link resolution.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fs/ntfs_struct.h"
#include "fs/winnt_dir.h"
#include "platform/security.h"
#include "windows/nt_call_guard.h"

// Lists directories through NtQueryDirectoryFile and makes the iterators that the directory object
// hands out. A listing iterator opens its folder in the constructor, fills m_buffer with a batch
// of records and lets m_entry walk through them; its getters read fields at fixed offsets in the
// current record. Link count, owner and link target are not read from the record but fetched on
// first request and kept until the next entry is loaded. The factory methods pick the iterator for
// a path and use Adopt to move a failed iterator's error to the directory. Link resolution builds
// on the same path helpers.
WI_SOURCE_FILE("core/file/windows/winnt_iterator");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

std::uint32_t WinntDriveKindOf(UINT type);

namespace {

using NtCreateFileFn = NTSTATUS(WINAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                         PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(WINAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                                 PIO_STATUS_BLOCK, PVOID, ULONG,
                                                 FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                                 BOOLEAN);
using NtCloseFn = NTSTATUS(WINAPI*)(HANDLE);
using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(NTSTATUS);
using GetFinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
using GetFileSecurityFn = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);

// The iterator's constructor refuses to open anything unless all four are present, so the reading
// code calls them without a check.
struct NtFunctions {
    NtCreateFileFn create = nullptr;
    NtQueryDirectoryFileFn query = nullptr;
    NtCloseFn close = nullptr;
    RtlNtStatusToDosErrorFn translate = nullptr;
};

// Looked up once per process; what is missing stays missing.
const NtFunctions& Nt() {
    static const NtFunctions f = [] {
        NtFunctions r;
        if (HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
            r.create = reinterpret_cast<NtCreateFileFn>(GetProcAddress(ntdll, "NtCreateFile"));
            r.query = reinterpret_cast<NtQueryDirectoryFileFn>(
                GetProcAddress(ntdll, "NtQueryDirectoryFile"));
            r.close = reinterpret_cast<NtCloseFn>(GetProcAddress(ntdll, "NtClose"));
            r.translate = reinterpret_cast<RtlNtStatusToDosErrorFn>(
                GetProcAddress(ntdll, "RtlNtStatusToDosError"));
        }
        return r;
    }();
    return f;
}

// Null makes ResolveSymLinks fall back to reading the target out of the link itself.
GetFinalPathFn FinalPathFunction() {
    static const GetFinalPathFn fn = [] {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        return kernel ? reinterpret_cast<GetFinalPathFn>(
                            GetProcAddress(kernel, "GetFinalPathNameByHandleW"))
                      : nullptr;
    }();
    return fn;
}

GetFileSecurityFn FileSecurityFunction() {
    static const GetFileSecurityFn fn = [] {
        HMODULE advapi = GetModuleHandleA("advapi32.dll");
        return advapi
                   ? reinterpret_cast<GetFileSecurityFn>(GetProcAddress(advapi, "GetFileSecurityW"))
                   : nullptr;
    }();
    return fn;
}

// A string shorter than the prefix compares unequal, so no length check is needed first.
bool StartsWith(const std::u16string& s, const char16_t* prefix) {
    return s.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// True for \\?\UNC\server\share, without a trailing backslash. The search starts at 8, the length
// of the prefix, finds the backslash after the server and demands that no other follows.
bool IsShareRoot(const std::u16string& p) {
    if (!StartsWith(p, u"\\\\?\\UNC\\")) return false;
    const std::size_t slash = p.find(u'\\', 8);
    return slash != std::u16string::npos && p.find(u'\\', slash + 1) == std::u16string::npos;
}

bool IsVolumeRoot(const std::u16string& p) {
    if (!StartsWith(p, u"\\\\?\\")) return false;
    const std::size_t slash = p.find(u'\\', 4);
    return slash != std::u16string::npos && slash == p.size() - 1;
}

bool IsDeviceRoot(const std::u16string& p) {
    if (p.size() <= 21) return false;
    const std::size_t slash = p.find(u'\\', 22);
    if (slash == std::u16string::npos || slash != p.size() - 1) return false;
    std::u16string head = p.substr(0, 22);
    // Only ASCII letters are raised, which is enough because the prefix has no others.
    for (auto& c : head)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return head == u"\\\\?\\GLOBALROOT\\DEVICE\\";
}

bool IsDotName(const std::u16string& n) {
    return n == u"." || n == u"..";
}

}  // namespace

// --- winnt_dir::iterator ---------------------------------------------------------

winnt_dir::iterator::iterator(const std::u16string& longPath, token_holder token)
    : m_token(std::move(token)) {
    std::memset(m_buffer, 0, sizeof m_buffer);
    const std::size_t cut = longPath.find_last_of(u'\\');
    m_directory = longPath.substr(0, cut + 1);
    m_pattern = longPath.substr(cut + 1);
    const NtFunctions& nt = Nt();
    if (!nt.create || !nt.close || !nt.query || !nt.translate) {
        RecordError(AT("winnt_dir::iterator::iterator"), FileErrors::kReadError);
        return;
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        if (guard.Ok()) {
            NtObjectAttributes attributes(m_directory);
            IO_STATUS_BLOCK status{};
            // SYNCHRONIZE together with the synchronous option makes each later query finish
            // before it returns, so no event or waiting is needed.
            const NTSTATUS s = nt.create(
                &m_handle, FILE_LIST_DIRECTORY | SYNCHRONIZE, attributes.Get(), &status, nullptr, 0,
                FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                nullptr, 0);
            // The two top bits mark an NTSTATUS error. 0xC0000022 matches, while a warning such as
            // 0x80000006 does not.
            if ((static_cast<std::uint32_t>(s) & 0xC0000000u) == 0xC0000000u) {
                m_handle = nullptr;
                slot = MakeFileErrorFromNtStatus(AT("winnt_dir::iterator::iterator"), "NtOpenFile",
                                                 m_directory.c_str(), FileErrors::kReadError,
                                                 nullptr, s);
            } else {
                // The first batch is read while the guard is still held. Later batches, read from
                // Next, rely on the open handle alone.
                FetchFileInformationData(true);
                // A full listing normally starts with "." and ".."; Next moves on to the first
                // real entry, so callers do not see them.
                if (IsOk() && m_entry && IsDotName(m_name)) Next();
            }
        }
    }
    // Set only if the guard or the open failed. Errors of the query are already in the last error
    // and must not be overwritten.
    if (slot.IsSet()) SetError(slot);
}

winnt_dir::iterator::~iterator() {
    // The handle is often null by now, because a filtered lookup and a finished listing both close
    // it early.
    if (m_handle && Nt().close) Nt().close(m_handle);
}

// Copies bytes, so the offset need not be aligned. m_entry must not be null, which is why the
// getters test Current() first.
std::uint64_t winnt_dir::iterator::Field64(std::size_t offset) const {
    std::uint64_t v;
    std::memcpy(&v, m_entry + offset, 8);
    return v;
}

std::uint32_t winnt_dir::iterator::Field32(std::size_t offset) const {
    std::uint32_t v;
    std::memcpy(&v, m_entry + offset, 4);
    return v;
}

// Fills the buffer with the next batch and loads its first record, or records why there is none.
// Only the constructor passes true for first.
void winnt_dir::iterator::FetchFileInformationData(bool first) {
    if (!IsOk()) return;
    // This is how a lookup of a single name ends: its handle was closed after the one read, so the
    // next fetch finds the end.
    if (m_handle == nullptr) {
        RecordError(AT("winnt_dir::iterator::FetchFileInformationData"), FileErrors::kEndOfFile);
        return;
    }
    const NtFunctions& nt = Nt();
    // The pattern * means everything, so no filter is passed for it.
    const bool filtered = !m_pattern.empty() && m_pattern != u"*";
    UNICODE_STRING filter{};
    if (filtered) {
        filter.Buffer = m_pattern.data();
        // These lengths count bytes, not characters: a.txt has 5 characters, so Length is 10 and
        // MaximumLength, with the terminator, is 12.
        filter.Length = static_cast<USHORT>(m_pattern.size() * 2);
        filter.MaximumLength = static_cast<USHORT>(filter.Length + 2);
    }
    IO_STATUS_BLOCK status{};
    NTSTATUS s = nt.query(m_handle, nullptr, nullptr, nullptr, &status, m_buffer, sizeof m_buffer,
                          static_cast<FILE_INFORMATION_CLASS>(m_class), FALSE,
                          filtered ? &filter : nullptr, FALSE);
    const std::uint32_t u = static_cast<std::uint32_t>(s);
    // Some file systems reject the class that carries file ids, with invalid parameter, not
    // supported or invalid level. The plainer class 3 is then tried, with the scan restarted. This
    // is allowed only on the first read, since the record layout must not change in the middle of
    // a listing.
    if ((u == 0xC000000Du || u == 0xC00000BBu || u == 0xC0000148u) && m_class == 37 && first) {
        m_class = 3;
        s = nt.query(m_handle, nullptr, nullptr, nullptr, &status, m_buffer, sizeof m_buffer,
                     FileBothDirectoryInformation, FALSE, filtered ? &filter : nullptr, TRUE);
    }
    switch (static_cast<std::uint32_t>(s)) {
        case 0:
            m_entry = m_buffer;
            LoadEntry();
            // One name was asked for, so the handle is no longer needed. The record stays readable
            // in m_buffer.
            if (filtered) {
                nt.close(m_handle);
                m_handle = nullptr;
            }
            return;
        // No more files: the normal end of a listing, recorded as kEndOfFile so that Adopt can
        // tell it from a failure.
        case 0x80000006u:
            RecordError(AT("winnt_dir::iterator::FetchFileInformationData"),
                        FileErrors::kEndOfFile);
            break;
        // No such file. For a lookup by name that means the entry is missing; for a full listing
        // it means there is nothing to list, as in an empty root folder, which has no dot entries.
        case 0xC000000Fu:
            if (filtered) {
                // The entry that was asked for: its full long path.
                const std::u16string path = m_directory + m_pattern;
                SetError(MakeFileErrorWithPath(AT("winnt_dir::iterator::FetchFileInformationData"),
                                               FileErrors::kFileNotFound, path.c_str()));
            } else {
                RecordError(AT("winnt_dir::iterator::FetchFileInformationData"),
                            FileErrors::kEndOfFile);
            }
            break;
        default:
            SetError(MakeFileErrorFromNtStatus(AT("winnt_dir::iterator::FetchFileInformationData"),
                                               "NtQueryDirectoryFile", m_directory.c_str(),
                                               FileErrors::kReadError, nullptr, s));
            break;
    }
    // Reached on each failure and at the end. Clearing m_entry keeps the getters away from old
    // buffer contents, and clearing the handle prevents a second close in the destructor.
    m_entry = nullptr;
    nt.close(m_handle);
    m_handle = nullptr;
}

// Copies both names out of the current record and drops what was cached for the previous one. A
// link count of 0, an empty owner and m_targetFetched being false mean "not fetched yet", so
// leaving one out would show the last entry's value for this one.
void winnt_dir::iterator::LoadEntry() {
    m_links = 0;
    m_owner.clear();
    m_targetFetched = false;
    m_target.clear();
    // The length is a byte count in a single byte. It is rounded down to whole UTF-16 units and
    // capped at the field's 24 bytes: 16 bytes give the 8 characters of PROGRA~1.
    const std::uint32_t shortBytes = m_entry[68] & ~1u;
    m_shortName.assign(reinterpret_cast<const char16_t*>(m_entry + 70),
                       std::min<std::uint32_t>(shortBytes, 24) / 2);
    const std::uint32_t nameBytes = Field32(60) & ~1u;
    // Class 37 holds an 8-byte file id at offset 96, which pushes the name to 104; in class 3 it
    // starts at 94.
    const std::size_t nameAt = m_class == 37 ? 104 : 94;
    // Names in the record have no terminator, so the byte length at offset 60 decides: 18 bytes
    // make 9 characters.
    std::vector<char16_t> name(nameBytes / 2);
    std::memcpy(name.data(), m_entry + nameAt, nameBytes);
    m_name.assign(name.begin(), name.end());
}

// Advances inside the buffer, fetches a new batch when it is used up, and repeats while the name
// is a dot entry. Without a current entry it does nothing, so the error that ended the listing is
// kept.
void winnt_dir::iterator::Next() {
    if (!Current()) return;
    do {
        // The distance is relative to the current record, not to the buffer: a record at 120 with
        // distance 136 leads to 256. Zero marks the last record of the batch.
        const std::uint32_t next = Field32(0);
        if (next != 0) {
            m_entry += next;
            LoadEntry();
        } else {
            FetchFileInformationData(false);
        }
        // Needed before the loop test, because after a failed fetch m_name still holds the
        // previous entry's name.
        if (!Current()) return;
    } while (IsDotName(m_name));
}

file_identifier* winnt_dir::iterator::GetIdentifier() {
    return Current() ? new the_identifier(m_name.c_str()) : nullptr;
}
// The pointer leads into m_name and is good only until the next entry is loaded; the short name,
// owner and link target follow the same rule.
const char16_t* winnt_dir::iterator::GetName() {
    return Current() ? m_name.c_str() : nullptr;
}
const char16_t* winnt_dir::iterator::GetShortName() {
    return Current() ? m_shortName.c_str() : nullptr;
}
std::uint64_t winnt_dir::iterator::GetSize() {
    return Current() ? Field64(40) : 0;
}

std::uint64_t winnt_dir::iterator::GetAllocationSize() {
    if (!Current()) return 0;
    const std::uint64_t A = Field64(48), S = Field64(40);
    const std::uint32_t T = Field32(56);
    // An allocation of 0 is believed only for sparse or compressed files. A plain file with size
    // 300 and allocation 0 therefore reports 300, while a sparse one reports 0.
    if (A == 0 && !(T & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED))) return S;
    // On a network path, 32 one bits are not taken as a real allocation unless the file is sparse,
    // and the file size is returned instead.
    if (A == 0xFFFFFFFFu && StartsWith(m_directory, u"\\\\?\\UNC\\") &&
        !(T & FILE_ATTRIBUTE_SPARSE_FILE))
        return S;
    return A;
}

std::uint32_t winnt_dir::iterator::GetKind() {
    if (!Current()) return 0;
    const std::uint32_t T = Field32(56);
    const std::uint32_t G = Field32(64);
    const bool dir = (T & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The field at offset 64 is a reparse tag only when the reparse attribute is set, so other
    // entries are judged by the directory bit alone. Offline entries are treated the same way.
    if (!(T & FILE_ATTRIBUTE_REPARSE_POINT) || (T & FILE_ATTRIBUTE_OFFLINE))
        return dir ? EntryKind::kDirectory : EntryKind::kFile;
    // Must come before the name-surrogate test below, since the symbolic link tag 0xA000000C has
    // that bit too.
    if (G == 0xA000000Cu || G == 0x8000001Bu || G == 0x8000000Au || G == 0x80000012u)
        return dir ? EntryKind::kDirSymLink : EntryKind::kFileSymLink;
    if (G == 0x80000009u) return EntryKind::kClusterSharedVolume;
    // Bit 0x20000000 marks a tag whose entry stands for another named one; a junction, 0xA0000003,
    // gets its kind here.
    if (dir && (G & 0x20000000u)) return EntryKind::kDirReparsePoint;
    // The mask ignores one hex digit that varies within this tag family, so 0x9000601A matches as
    // well as 0x9000001A.
    if (dir && (G & ~0xF000u) == 0x9000001Au) return EntryKind::kCloudPlaceholder;
    return dir ? EntryKind::kDirectory : EntryKind::kFile;
}

// The time getters convert the record's FILETIME values to Unix milliseconds and give 0 when there
// is no current entry.
std::int64_t winnt_dir::iterator::GetLastWriteTime() {
    return Current() ? FileTimeToUnixMs(static_cast<std::int64_t>(Field64(24))) : 0;
}
std::int64_t winnt_dir::iterator::GetChangeTime() {
    return Current() ? FileTimeToUnixMs(static_cast<std::int64_t>(Field64(32))) : 0;
}
std::int64_t winnt_dir::iterator::GetCreationTime() {
    return Current() ? FileTimeToUnixMs(static_cast<std::int64_t>(Field64(8))) : 0;
}
std::int64_t winnt_dir::iterator::GetLastAccessTime() {
    return Current() ? FileTimeToUnixMs(static_cast<std::int64_t>(Field64(16))) : 0;
}
// The value for no entry equals INVALID_FILE_ATTRIBUTES, so it cannot be mistaken for a file
// without attributes.
std::uint32_t winnt_dir::iterator::GetAttributes() {
    return Current() ? Field32(56) : 0xFFFFFFFFu;
}
bool winnt_dir::iterator::IsHidden() {
    return Current() && (Field32(56) & FILE_ATTRIBUTE_HIDDEN) != 0;
}
// Judged by the folder's prefix alone: 2 for a UNC path, 1 for anything else, 0 without an entry.
std::uint32_t winnt_dir::iterator::GetLocationKind() {
    if (!Current()) return 0;
    return StartsWith(m_directory, u"\\\\?\\UNC\\") ? 2 : 1;
}
// Only class 37 has the id. In class 3, offset 96 already lies within the name, so 0 is returned
// there.
std::uint64_t winnt_dir::iterator::InodeId() {
    return Current() && m_class == 37 ? Field64(96) : 0;
}

// The directory record has no link count, so the entry itself must be opened. The result goes to
// m_links, a failure to the last error.
void winnt_dir::iterator::GetHardlinkCountValue() {
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        if (!guard.Ok()) {
            SetError(slot);
            return;
        }
        const std::u16string path = FullPath();
        // Asks only for attribute access and shares everything, to get along with other users of
        // the file. The reparse flag counts the links of a link itself and not of its target.
        HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            SetError(MakeFileErrorFromLastErrorWithPath(
                AT("winnt_dir::iterator::GetHardlinkCountValue"), "OpenFileW", path.c_str(),
                FileErrors::kOpenError));
            return;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h, &info))
            m_links = info.nNumberOfLinks;
        else
            SetError(MakeFileErrorFromLastErrorWithPath(
                AT("winnt_dir::iterator::GetHardlinkCountValue"), "GetFileInformationByHandleW",
                path.c_str(), FileErrors::kNotSupported));
        CloseHandle(h);
    }
}

// An existing file has at least one link, so 0 can mean "not fetched". Current() is asked again
// because the fetch may have set an error, and 1 is then the answer.
std::uint32_t winnt_dir::iterator::GetHardlinkCount() {
    if (!Current()) return 1;
    if (m_links == 0) GetHardlinkCountValue();
    return Current() ? m_links : 1;
}

void winnt_dir::iterator::GetOwnerSidValue() {
    Common::Error slot;
    NtCallGuard guard(m_token, slot);
    if (!guard.Ok()) {
        SetError(slot);
        return;
    }
    const std::u16string path = FullPath();
    GetFileSecurityFn get = FileSecurityFunction();
    if (!get) {
        SetError(MakeFileErrorWithPath(AT("winnt_dir::iterator::GetOwnerSidValue"),
                                       FileErrors::kAccessDenied, path.c_str()));
        return;
    }
    // 1024 bytes are tried first. If that is too small, the call reports the size it needs, say
    // 1500, and one more try is made with exactly that much.
    std::vector<unsigned char> buffer(1024);
    DWORD needed = 0;
    BOOL ok = get(path.c_str(), OWNER_SECURITY_INFORMATION, buffer.data(),
                  static_cast<DWORD>(buffer.size()), &needed);
    if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(needed);
        ok = get(path.c_str(), OWNER_SECURITY_INFORMATION, buffer.data(), needed, &needed);
    }
    if (!ok) {
        SetError(MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::iterator::GetOwnerSidValue"),
                                                    "GetFileSecurityW", path.c_str(),
                                                    FileErrors::kAccessDenied));
        return;
    }
    // The owner will point into buffer, so the buffer has to stay alive and unchanged until the
    // SID has been converted.
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(buffer.data(), &owner, &defaulted)) {
        SetError(MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::iterator::GetOwnerSidValue"),
                                                    "GetSecurityDescriptorOwner", path.c_str(),
                                                    FileErrors::kAccessDenied));
        return;
    }
    WCHAR text[256] = {};
    // A descriptor may lack an owner: the call above then succeeds but leaves a null pointer.
    if (!owner || !Windows::ConvertSidToString(text, owner)) {
        RecordError(AT("winnt_dir::iterator::GetOwnerSidValue"), FileErrors::kAccessDenied);
        return;
    }
    m_owner = text;
}

// Fetched once per entry and kept in m_owner; the second Current() test catches an error set by
// the fetch.
const char16_t* winnt_dir::iterator::GetOwnerSid() {
    if (!Current()) return nullptr;
    if (m_owner.empty()) GetOwnerSidValue();
    return Current() ? m_owner.c_str() : nullptr;
}

void winnt_dir::iterator::GetSymbolicLinkTarget() {
    // Set before any test, so an entry that is not a link, or whose target cannot be read, is not
    // tried again on each call.
    m_targetFetched = true;
    const std::uint32_t T = Field32(56), G = Field32(64);
    if (!(T & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE))) return;
    // Settled from the record alone, so ordinary files cost no open. An entry that leaves here has
    // an empty target and no error.
    if (G != 0xA0000003u && G != 0xA000000Cu && G != 0x8000000Au && G != 0x80000012u) return;
    Common::Error slot;
    NtCallGuard guard(m_token, slot);
    if (!guard.Ok()) {
        SetError(slot);
        return;
    }
    const std::u16string path = FullPath();
    HANDLE h =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetError(MakeFileErrorFromLastErrorWithPath(
            AT("winnt_dir::iterator::GetSymbolicLinkTarget"), "OpenReparsePointW", path.c_str(),
            FileErrors::kOpenError));
        return;
    }
    // This is the largest size reparse data can have, so there is no retry with a bigger buffer.
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD bytes = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &bytes, nullptr);
    // Saved across CloseHandle, which may change it, and put back so that the error builder sees
    // the code of the failed request.
    const DWORD error = ::GetLastError();
    CloseHandle(h);
    if (!ok) {
        ::SetLastError(error);
        SetError(MakeFileErrorFromLastErrorWithPath(
            AT("winnt_dir::iterator::GetSymbolicLinkTarget"), "FSCTL_GET_REPARSE_POINT",
            path.c_str(), FileErrors::kOpenError));
        return;
    }
    // The tag is taken from the data just read, since the layout depends on it and the entry may
    // have changed since it was listed.
    std::uint32_t tag;
    std::memcpy(&tag, data.data(), 4);
    std::size_t namesAt;
    // These two kinds count as links in GetKind, but no target is given for them and no error is
    // raised.
    if (tag == 0x8000000Au || tag == 0x80000012u) return;
    // The names start at 16 in a junction. A symbolic link has four bytes of flags there first, so
    // its names start at 20.
    if (tag == 0xA0000003u)
        namesAt = 16;
    else if (tag == 0xA000000Cu)
        namesAt = 20;
    else {
        RecordError(AT("winnt_dir::iterator::GetSymbolicLinkTarget"), FileErrors::kOpenError);
        return;
    }
    // Both are little-endian 16-bit byte counts, and the offset counts from the start of the
    // names: a junction with offset 0 and length 24 has its name in bytes 16 to 39.
    const std::size_t offset = data[8] | (data[9] << 8);
    const std::size_t length = data[10] | (data[11] << 8);
    // Compared with the bytes actually returned, not with the buffer size, so leftover zeros are
    // not read as a name.
    if (namesAt + offset + length > bytes) {
        RecordError(AT("winnt_dir::iterator::GetSymbolicLinkTarget"), FileErrors::kOpenError);
        return;
    }
    std::u16string name;
    for (std::size_t i = 0; i + 1 < length + 1 && i < length; i += 2) {
        const char16_t c = static_cast<char16_t>(data[namesAt + offset + i] |
                                                 (data[namesAt + offset + i + 1] << 8));
        if (c == u'\0') break;
        name.push_back(c);
    }
    std::uint32_t flags = 0;
    if (tag == 0xA000000Cu) std::memcpy(&flags, data.data() + 16, 4);
    if (tag == 0xA000000Cu && (flags & 1)) {
        m_target = name;
        return;
    }
    if (name.compare(0, 4, u"\\??\\") != 0) {
        m_target.clear();
        RecordError(AT("winnt_dir::iterator::GetSymbolicLinkTarget"), FileErrors::kOpenError);
        return;
    }
    name.erase(0, 4);
    auto isDrive = [](const std::u16string& s) {
        return s.size() >= 2 && s[1] == u':' &&
               ((s[0] >= u'a' && s[0] <= u'z') || (s[0] >= u'A' && s[0] <= u'Z'));
    };
    const std::size_t slash = name.find(u'\\');
    const std::u16string first = name.substr(0, slash);
    if (name.size() == 2 && isDrive(name))
        name += u'\\';
    else if (!(first.size() == 2 && isDrive(first)))
        name.insert(0, u"\\\\?\\");
    m_target = name;
}

// Null means either no link target or a failed read; the last error tells the two apart.
const char16_t* winnt_dir::iterator::GetLinkTarget() {
    if (!Current()) return nullptr;
    if (!m_targetFetched) GetSymbolicLinkTarget();
    if (!Current()) return nullptr;
    return m_target.empty() ? nullptr : m_target.c_str();
}

// --- single-entry iterators ---------------------------------------------------------

winnt_dir::share_iterator::share_iterator(const std::u16string& longPath) {
    // A share root has no parent folder that could be listed, so its name is cut from the path
    // without any disk access: \\?\UNC\server\share gives share.
    const std::size_t cut = longPath.find_last_of(u'\\');
    m_name = cut == std::u16string::npos ? longPath : longPath.substr(cut + 1);
}

// An error already present is kept. Once one is recorded, GetIdentifier returns null.
void winnt_dir::share_iterator::Next() {
    RecordErrorIfOk(AT("winnt_dir::share_iterator::Next"), FileErrors::kNotSupported);
}

file_identifier* winnt_dir::share_iterator::GetIdentifier() {
    return IsOk() ? new the_identifier(m_name.c_str()) : nullptr;
}

// Moving past the single entry is a normal end here, unlike in share_iterator, which answers
// kNotSupported.
void winnt_dir::volume_self_iterator::Next() {
    RecordErrorIfOk(AT("winnt_dir::volume_self_iterator::Next"), FileErrors::kEndOfFile);
}

file_identifier* winnt_dir::volume_self_iterator::GetIdentifier() {
    return IsOk() ? new the_identifier(m_name.c_str()) : nullptr;
}

// --- iterator creation ------------------------------------------------------------------

i_dir::iterator* winnt_dir::Adopt(i_dir::iterator* it, std::uint32_t allowed) {
    // Takes ownership of the iterator and gives it back only if it has no error or just the
    // allowed one; allowed being 0 tolerates none. With kEndOfFile allowed, an empty folder yields
    // an iterator at its end instead of a failure.
    const Common::Error& e = it->PeekLastError();
    if (e.IsSet() && (allowed == 0 || e.GetCode() != allowed)) {
        // The error is taken out before the delete, since it lives inside the iterator.
        SetError(it->TakeLastError());
        delete it;
        return nullptr;
    }
    // An iterator already at its end keeps its error.
    ClearLastError();
    return it;
}

// Anything but a share root is looked up as a single name in its parent folder.
i_dir::iterator* winnt_dir::IteratorOver(const std::u16string& longPath) {
    if (IsShareRoot(longPath)) return new share_iterator(longPath);
    return new iterator(longPath, m_token);
}

i_dir::iterator* winnt_dir::GetIterator() {
    // An empty path stands for the list of drives.
    if (m_path.empty()) {
        letter_iterator* it = GetLetterIterator();
        if (!it) {
            RecordError(AT("winnt_dir::GetIterator"), FileErrors::kNotEnoughMemory);
            return nullptr;
        }
        // The letter iterator has to be moved to its first drive before Adopt looks at its error.
        it->Next();
        return Adopt(it, FileErrors::kEndOfFile);
    }
    std::u16string path;
    if (!MakeLongDirPath(path)) {
        RecordError(AT("winnt_dir::GetIterator"), FileErrors::kOpenError);
        return nullptr;
    }
    return Adopt(new iterator(path + u"*", m_token), FileErrors::kEndOfFile);
}

i_dir::iterator* winnt_dir::IteratorOfName(const char16_t* name) {
    if (m_path.empty()) {
        letter_iterator* it = GetLetterIterator();
        it->Find(name[0]);
        return Adopt(it, 0);
    }
    std::u16string path;
    if (!MakeLongPath(path, name, false)) {
        RecordError(AT("winnt_dir::GetIterator"), FileErrors::kOpenError);
        return nullptr;
    }
    // No error is tolerated: a missing entry gives null, with kFileNotFound moved to the
    // directory.
    return Adopt(IteratorOver(path), 0);
}

// Names given as text are checked first, with a flag that tells whether they are meant as drives.
// The overload for identifiers checks only that there is a name.
i_dir::iterator* winnt_dir::GetIterator(const char16_t* name) {
    if (!IsValidFileName(name, m_path.empty())) {
        RecordError(AT("winnt_dir::GetIterator"), FileErrors::kOpenError);
        return nullptr;
    }
    return IteratorOfName(name);
}

i_dir::iterator* winnt_dir::GetIterator(const file_identifier* id) {
    const char16_t* name = id ? GetIdentifierName(id) : nullptr;
    if (!name) {
        RecordError(AT("winnt_dir::GetIterator"), FileErrors::kOpenError);
        return nullptr;
    }
    return IteratorOfName(name);
}

i_dir::iterator* winnt_dir::GetSelfIterator() {
    if (m_path.empty()) return new (std::nothrow) root_iterator();
    // Three characters are a drive root such as C:\, which the letter iterator describes.
    if (m_path.size() == 3) {
        letter_iterator* it = GetLetterIterator();
        it->Find(m_path[0]);
        return Adopt(it, 0);
    }
    const bool volume = IsVolumeRoot(m_path);
    if (volume || IsDeviceRoot(m_path)) {
        const UINT type = GetDriveTypeW(m_path.c_str());
        if (type == DRIVE_NO_ROOT_DIR) {
            RecordError(AT("winnt_dir::GetSelfIterator"), FileErrors::kFileNotFound);
            return nullptr;
        }
        std::u16string name =
            volume ? m_path.substr(4, m_path.size() - 5) : m_path.substr(22, m_path.size() - 23);
        return Adopt(new volume_self_iterator(std::move(name), WinntDriveKindOf(type)), 0);
    }
    std::u16string path;
    if (!MakeLongPath(path, u".", false)) {
        RecordError(AT("winnt_dir::GetSelfIterator"), FileErrors::kOpenError);
        return nullptr;
    }
    return Adopt(IteratorOver(path), 0);
}

// --- link resolution ----------------------------------------------------------------

winnt_dir::result_pair winnt_dir::ResolveSymLinks(const file_identifier* id) {
    const char16_t* idName = id ? GetIdentifierName(id) : nullptr;
    // Step 0 resolves the entry itself. Step 1 resolves only the directory and keeps the entry's
    // identifier; it runs when there is no name or step 0 found no path.
    for (int step = idName ? 0 : 1; step < 2; ++step) {
        const bool entry = step == 0;
        std::u16string L;
        if (entry ? !MakeLongPath(L, idName, false) : !MakeLongDirPath(L)) continue;
        std::u16string F;
        if (GetFinalPathFn final = FinalPathFunction()) {
            // Opened without the reparse flag, so Windows follows the whole chain of links and the
            // handle belongs to the final target.
            HANDLE h =
                CreateFileW(L.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                std::vector<char16_t> buffer(32768);
                const DWORD n = final(h, buffer.data(), 32768, 0);
                // On success the length excludes the terminator; a path that does not fit gives
                // the larger size needed, and failure gives 0. So only 1 to 32767 means a complete
                // path.
                if (n >= 1 && n <= 32767) F.assign(buffer.data(), n);
                CloseHandle(h);
            }
        } else {
            // Without that function only the link's own stored target is read, which is a single
            // step and not the whole chain.
            std::unique_ptr<i_dir::iterator> it(entry ? GetIterator(id) : GetSelfIterator());
            if (it && it->GetLinkTarget()) F = it->GetLinkTarget();
        }
        if (F.empty()) continue;
        if (entry) {
            const char16_t* p = F.c_str();
            // Opens the folder part of the path and leaves p at the remaining name. F must stay
            // unchanged while p is in use.
            rio_dir* dir = OpenDirOfPath(&p);
            if (!dir) return {nullptr, nullptr};
            auto* result = new (std::nothrow) the_identifier(p);
            if (!result) {
                // The directory has not been handed to the caller yet, so it must be freed here.
                delete dir;
                RecordError(AT("winnt_dir::ResolveSymLinks"), FileErrors::kNotEnoughMemory);
                return {nullptr, nullptr};
            }
            return {dir, result};
        }
        rio_dir* dir = OpenDir(F.c_str());
        if (!dir) return {nullptr, nullptr};
        // The entry was not resolved in this step, so the caller gets its own copy of the
        // identifier beside the resolved directory.
        return {dir, id ? id->Clone() : nullptr};
    }
    // Reached only when neither step produced a path; a target that was found but could not be
    // opened has already returned a null pair.
    return i_dir::ResolveSymLinks(id);
}
