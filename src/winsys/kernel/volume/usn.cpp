// Volume device handles and the change-journal control codes: the file
// records of a volume come from its tree (the reference number of an entry
// is its file index, the host inode); the journal is the volume's own
// (volume/journal.cpp), unless a test loaded a scripted one in its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "internal/files.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "internal/usn_journal.h"
#include "winsys/ntfile.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

std::mutex g_journalLock;
std::map<char16_t, testing::UsnJournalScript>& Journals() {
    static auto* journals = new std::map<char16_t, testing::UsnJournalScript>;
    return *journals;
}

const bool g_reset = [] {
    AddResetHook([] {
        std::lock_guard<std::mutex> g(g_journalLock);
        Journals().clear();
    });
    return true;
}();

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

void Put16(unsigned char* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}
void Put32(unsigned char* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
void Put64(unsigned char* p, std::uint64_t v) {
    std::memcpy(p, &v, 8);
}
std::uint64_t Get64(const void* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

// The letter of "\\?\Volume{5c1dLLLL-0000-4000-8000-...}" as
// GetVolumeNameForVolumeMountPointW makes it, 0 for another name.
char16_t VolumeLetter(std::u16string_view name) {
    const std::u16string_view prefix = u"\\\\?\\Volume{";
    if (name.substr(0, prefix.size()) != prefix) return 0;
    for (unsigned letter = 'A'; letter <= 'Z'; ++letter) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "\\\\?\\Volume{5c1d%04x-0000-4000-8000-%012x}",
                      letter, letter * 0x1111u);
        if (PathNamesEqual(PathFromUtf8(expected), name)) return static_cast<char16_t>(letter);
    }
    return 0;
}

// The entry of the volume with the smallest file index not below `start`.
bool FindRecord(const std::string& root, std::uint64_t start, std::uint64_t* reference,
                std::uint64_t* parent, std::string* name, bool* directory) {
    bool found = false;
    auto consider = [&](const std::filesystem::path& path, std::uint64_t parentIndex) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        const std::uint64_t index = st.st_ino;
        if (index < start || (found && index >= *reference)) return;
        found = true;
        *reference = index;
        *parent = parentIndex;
        *name = path == root ? std::string() : path.filename().string();
        *directory = S_ISDIR(st.st_mode);
    };
    struct stat rootStat {};
    if (::lstat(root.c_str(), &rootStat) != 0) return false;
    consider(root, rootStat.st_ino);
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat parentStat {};
        if (::lstat(it->path().parent_path().c_str(), &parentStat) != 0) continue;
        consider(it->path(), parentStat.st_ino);
    }
    return found;
}

BOOL EnumUsnData(FileObject& volume, const void* in, DWORD inSize, void* out, DWORD outSize,
                 LPDWORD returned) {
    if (!in || inSize < 24 || !out) return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t start = Get64(in);
    MappedPath root;
    const char16_t rootName[4] = {volume.volume, u':', u'\\', 0};
    if (!MapPath(rootName, &root)) return FALSE;
    std::uint64_t reference = 0, parent = 0;
    std::string name;
    bool directory = false;
    if (!FindRecord(root.hostPath, start, &reference, &parent, &name, &directory))
        return Fail(ERROR_HANDLE_EOF);
    const std::u16string wide = PathFromUtf8(name);
    const std::uint32_t length = static_cast<std::uint32_t>((60 + 2 * wide.size() + 7) & ~7u);
    if (outSize < 8 + length) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* o = static_cast<unsigned char*>(out);
    std::memset(o, 0, 8 + length);
    Put64(o, reference + 1);
    unsigned char* r = o + 8;
    Put32(r, length);
    Put16(r + 4, 2);
    Put64(r + 8, reference);
    Put64(r + 16, parent);
    Put32(r + 52, directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    Put16(r + 56, static_cast<std::uint16_t>(2 * wide.size()));
    Put16(r + 58, 60);
    std::memcpy(r + 60, wide.data(), 2 * wide.size());
    if (returned) *returned = 8 + length;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL QueryJournal(FileObject& volume, void* out, DWORD outSize, LPDWORD returned) {
    std::lock_guard<std::mutex> g(g_journalLock);
    auto it = Journals().find(volume.volume);
    if (it == Journals().end()) return QueryUsnJournal(volume.volume, out, outSize, returned);
    if (!out || outSize < 56) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const testing::UsnJournalScript& j = it->second;
    auto* o = static_cast<unsigned char*>(out);
    Put64(o, j.journalId);
    Put64(o + 8, static_cast<std::uint64_t>(j.firstUsn));
    Put64(o + 16, static_cast<std::uint64_t>(j.nextUsn));
    Put64(o + 24, static_cast<std::uint64_t>(j.lowestValidUsn));
    Put64(o + 32, static_cast<std::uint64_t>(j.maxUsn));
    Put64(o + 40, j.maximumSize);
    Put64(o + 48, j.allocationDelta);
    if (returned) *returned = 56;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ReadJournal(FileObject& volume, const void* in, DWORD inSize, void* out, DWORD outSize,
                 LPDWORD returned) {
    std::unique_lock<std::mutex> g(g_journalLock);
    auto it = Journals().find(volume.volume);
    if (it == Journals().end()) {
        g.unlock();
        return ReadUsnJournal(volume.volume, in, inSize, out, outSize, returned);
    }
    if (!in || inSize < 40 || !out || outSize < 8) return Fail(ERROR_INVALID_PARAMETER);
    const testing::UsnJournalScript& j = it->second;
    const auto start = static_cast<LONGLONG>(Get64(in));
    auto* o = static_cast<unsigned char*>(out);
    DWORD at = 8;
    LONGLONG next = j.nextUsn;
    for (const auto& record : j.records) {
        if (record.size() < 32) continue;
        const auto usn = static_cast<LONGLONG>(Get64(record.data() + 24));
        if (usn < start) continue;
        if (record.size() > outSize - at) {
            next = usn;
            break;
        }
        std::memcpy(o + at, record.data(), record.size());
        at += static_cast<DWORD>(record.size());
    }
    Put64(o, static_cast<std::uint64_t>(next));
    if (returned) *returned = at;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

bool OpenVolumeDevice(std::u16string_view name, DWORD access, DWORD share, HANDLE* handle) {
    const char16_t letter = VolumeLetter(name);
    if (!letter) return false;
    *handle = INVALID_HANDLE_VALUE;
    if (!Profile().Volume(letter)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return true;
    }
    MappedPath root;
    const char16_t rootName[4] = {letter, u':', u'\\', 0};
    if (!MapPath(rootName, &root)) return true;
    auto file = std::make_shared<FileObject>();
    file->fd = ::open(root.hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file->fd < 0) {
        SetLastError(Win32FromErrno(errno));
        return true;
    }
    file->access = MapFileAccess(access);
    file->share = share;
    file->isDirectory = true;
    file->volume = letter;
    file->hostPath = root.hostPath;
    file->windowsPath = std::u16string(name);
    SetLastError(ERROR_SUCCESS);
    *handle = InsertFile(file, false);
    return true;
}

BOOL VolumeControl(FileObject& volume, DWORD code, const void* in, DWORD inSize, void* out,
                   DWORD outSize, LPDWORD returned) {
    switch (code) {
        case FSCTL_QUERY_USN_JOURNAL:
            return QueryJournal(volume, out, outSize, returned);
        case FSCTL_READ_USN_JOURNAL:
            return ReadJournal(volume, in, inSize, out, outSize, returned);
        case FSCTL_CREATE_USN_JOURNAL:
            return CreateUsnJournal(volume.volume, in, inSize);
        case FSCTL_DELETE_USN_JOURNAL:
            return DeleteUsnJournal(volume.volume, in, inSize);
        case FSCTL_ENUM_USN_DATA:
            return EnumUsnData(volume, in, inSize, out, outSize, returned);
        default:
            return Fail(ERROR_INVALID_FUNCTION);
    }
}

namespace testing {

void LoadUsnJournal(char16_t drive, const UsnJournalScript& journal) {
    std::lock_guard<std::mutex> g(g_journalLock);
    if (drive >= u'a' && drive <= u'z') drive = static_cast<char16_t>(drive - 32);
    Journals()[drive] = journal;
}

}  // namespace testing
}  // namespace winsys
