// The file-folder backend and its scanner thread.
#include "logging/file_folder_backend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/datetime.h"
#include "core/sync.h"
#include "core/text.h"
#include "logging/log_writer.h"
#include "logging/logging_manager.h"
#include "winsys/crt.h"
#include "winsys/file.h"
#include "winsys/sync.h"
#include "winsys/systime.h"

namespace Logging {

// Writes records into a folder, either all into one named file or, when no file name is set, into
// files named after the records' tags, and can limit the age and number of the folder's files.
// Open works out the folder and, if such a limit is set, starts a scanner thread; Close and the
// destructor tell it to stop. Backend and scanner share a ScanState, so the scanner can outlive
// its backend. Limits reach it through atomics, and its results come back under a lock.
constexpr DWORD kNoLimit = 0xFFFFFFFF;
// The scanner looks at its period only this often, so a period of 45 s gives a pass about every 60
// s, and one under 30 s a pass about every 30 s.
constexpr DWORD kScanCheckMs = 30000;

// Owned jointly by the backend and the scanner thread. Stop must stay signalled once set, as both
// Stopped and the wait in RunScanner look at it.
struct FileFolderBackend::ScanState {
    Common::Event Stop{true, false};
    std::atomic<DWORD> MaxFiles{kNoLimit};
    std::atomic<DWORD> MaxAge{kNoLimit};
    std::atomic<DWORD> ScanPeriod{0};
    // Fixed before the thread starts.
    std::string ConfiguredFolder;
    std::string Folder;
    std::string Prefix;
    std::string Extension;

    std::mutex Lock;
    DWORD Count = 0;
    std::int64_t LastScan = 0;  // seconds since 1970, 0 before the first scan
};

namespace {

using ScanState = FileFolderBackend::ScanState;

std::uint64_t Ticks(const FILETIME& t) {
    return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool Stopped(ScanState& s) {
    return WaitForSingleObject(s.Stop.GetHandle(), 0) == WAIT_OBJECT_0;
}

bool Delete(const std::string& path) {
    return _wremove(Core::WidenUtf8String(path).c_str()) == 0;
}

// One pass over the folder's files that match prefix*.extension.
void Scan(ScanState& s) {
    FILETIME utc, now;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &now);
    const DWORD maxAge = s.MaxAge.load();
    const DWORD maxFiles = s.MaxFiles.load();
    std::string pattern = s.Folder + s.Prefix + "*";
    if (!s.Extension.empty()) pattern += "." + s.Extension;
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Core::WidenUtf8String(pattern).c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (Stopped(s)) break;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            FILETIME written;
            FileTimeToLocalFileTime(&found.ftLastWriteTime, &written);
            std::string path = s.Folder + Core::TryConvertToUtf8(found.cFileName);
            // A file written "in the future" (a clock set back) is new, not
            // ancient.
            std::uint64_t age = Ticks(now) > Ticks(written) ? Ticks(now) - Ticks(written) : 0;
            // FILETIME counts steps of 100 ns, so the two divisions give whole hours. With maxAge
            // = 24, a file 24 h 59 min old counts as 24 and stays; at 25 h it goes.
            if (maxAge != kNoLimit && age / 10000000 / 3600 > maxAge) {
                Delete(path);
                WriterNotice("FileFolderBackend(%s): remove %s (old)", s.ConfiguredFolder.c_str(),
                             path.c_str());
                continue;
            }
            if (maxFiles != kNoLimit) kept.emplace_back(Ticks(written), path);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        s.Count = static_cast<DWORD>(kept.size());
    }
    // A pass that was stopped early may still trim its partial list: a file that is not among the
    // newest of a part is not among the newest of the whole either.
    if (maxFiles == kNoLimit || kept.size() <= maxFiles) return;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The list is sorted oldest first and the newest maxFiles entries stay: with 5 files and a
    // limit of 3, entries 0 and 1 are deleted.
    for (std::size_t i = 0; i + maxFiles < kept.size(); ++i) {
        const std::string& path = kept[i].second;
        WriterNotice("FileFolderBackend(%s): remove %s (too many files)",
                     s.ConfiguredFolder.c_str(), path.c_str());
        if (!Delete(path)) {
            WriterNotice("unable to delete %s. Error %i", path.c_str(), errno);
            continue;
        }
        std::lock_guard<std::mutex> guard(s.Lock);
        --s.Count;
    }
}

// Runs until Stop is set. The thread holds its own shared pointer, which keeps the state alive
// even after the backend is gone.
void RunScanner(const std::shared_ptr<ScanState>& s) {
    DWORD last = 0;
    for (;;) {
        DWORD now = GetTickCount();
        if (now < last) last = now;
        if (now - last >= s->ScanPeriod.load()) {
            {
                std::lock_guard<std::mutex> guard(s->Lock);
                s->LastScan = Common::DateTime::NowUtc().GetSeconds();
            }
            // The notices are written after the pass: writing them needs
            // the channel lock, which the backend's caller may hold.
            DeferredNotices notices;
            Scan(*s);
            notices.Emit();
            last = GetTickCount();
        }
        if (s->Stop.TimedWait(kScanCheckMs)) return;
    }
}

// Scanner threads touch only their shared state, so a stopped one needs not
// be waited for (its owner's caller may hold the channel lock that the
// scanner's notices need). Each is joined once it has ended, when the next
// one starts, and at exit, before the manager goes.
struct Scanners {
    std::mutex Lock;
    EndingThreads Threads;
    // Each running scanner's state, to stop it at exit.
    std::vector<std::weak_ptr<ScanState>> States;
};

// Allocated once and never freed, so it is still there for the exit handler, whatever the order in
// which static objects are destroyed.
Scanners& TheScanners() {
    static Scanners* scanners = new Scanners();
    return *scanners;
}

// Signals the live scanners before joining, so none sits out its 30 s wait. The threads are
// swapped out first and joined without the lock.
void JoinScannersAtExit() {
    EndingThreads threads;
    {
        std::lock_guard<std::mutex> guard(TheScanners().Lock);
        threads.Swap(TheScanners().Threads);
        for (auto& weak : TheScanners().States)
            if (auto state = weak.lock()) state->Stop.Set();
        TheScanners().States.clear();
    }
    threads.JoinAll();
}

void StartScanner(const std::shared_ptr<ScanState>& state) {
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit(&JoinScannersAtExit); });
    Scanners& all = TheScanners();
    std::lock_guard<std::mutex> guard(all.Lock);
    // Drops the entries of scanners that have ended, or each reopening would add one for good. The
    // new state is listed before its thread starts, so the exit handler finds it.
    std::erase_if(all.States, [](const std::weak_ptr<ScanState>& w) { return w.expired(); });
    all.States.push_back(state);
    all.Threads.Start([state] { RunScanner(state); });
}

// A tag names a file of the folder only as a plain name.
bool IsPlainName(std::string_view tag) {
    // The tags net and a.b pass; an empty tag, a\b, c:x and a..b do not.
    return !tag.empty() && tag.find_first_of("\\/:") == std::string_view::npos &&
           tag.find("..") == std::string_view::npos;
}

}  // namespace

FileFolderBackend::FileFolderBackend(const std::string& homeDir)
    : HomeDir_(homeDir.empty() ? ProgramFolder() : homeDir) {}

FileFolderBackend::~FileFolderBackend() {
    StopScanner();
    FileIo::Close();
}

// The result ends in a backslash in every case, which Scan and Write rely on when they append
// names. Folder logs under home C:\app gives C:\app\logs\.
std::string FileFolderBackend::FolderPath() const {
    FileNameOptions options;
    std::string path = ExpandFileName(Config_.folder.c_str(), options);
    bool absolute = (path.size() > 1 && path[1] == ':') ||
                    (!path.empty() && (path[0] == '/' || path[0] == '\\'));
    if (!absolute) {
        std::string home = HomeDir_;
        if (!home.empty() && home.back() != '\\') home += '\\';
        path = home + path;
    }
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

std::string FileFolderBackend::GetName(DWORD index) {
    if (index != 0) return std::string();
    FileNameOptions options;
    return FolderPath() + ExpandFileName(Config_.file.c_str(), options);
}

// Only signals and lets go, without waiting for a running pass to end. With Scan_ null,
// ScanAccessor reports a count of 0 and no time.
void FileFolderBackend::StopScanner() {
    if (Scan_) Scan_->Stop.Set();
    Scan_.reset();
}

// A disabled backend succeeds without a scanner or a file, even when no folder is set; an enabled
// one needs a folder.
DWORD FileFolderBackend::Open(const char*) {
    StopScanner();
    FileIo::Close();
    if (!Config_.enabled) return LOGGING_RC_NOERROR;
    if (Config_.folder.empty()) return LOGGING_RC_INVALID_PARAM;
    Folder_ = FolderPath();
    if (Config_.maxFiles != kNoLimit || Config_.maxAge != kNoLimit) {
        auto state = std::make_shared<ScanState>();
        state->MaxFiles = Config_.maxFiles;
        state->MaxAge = Config_.maxAge;
        state->ScanPeriod = Config_.scanPeriod;
        state->ConfiguredFolder = Config_.folder;
        state->Folder = Folder_;
        state->Prefix = Config_.prefix;
        state->Extension = Config_.extension;
        Scan_ = state;
        StartScanner(state);
    }
    // Opened without append, so each Open starts the file anew. A failure is not returned; Write
    // tries again.
    if (!Config_.file.empty()) FileIo::Open(false, 0);
    return LOGGING_RC_NOERROR;
}

void FileFolderBackend::Close() {
    StopScanner();
    FileIo::Close();
}

// With a file name set, the file stays open between records. Otherwise each record opens and
// closes its file, since the next one may carry another tag.
void FileFolderBackend::Write(Record& record) {
    if (!Config_.file.empty()) {
        if (!IsOpen() && !FileIo::Open(false, 0)) return;
        std::size_t length = record.FormatLine(GetEffectiveFlags(), GetMessagePrefix(), Line_);
        if (length) FileIo::Write(Line_.data(), length);
        return;
    }
    // Only a plain name becomes a file name: a tag with a path separator,
    // a drive colon or ".." would name a file elsewhere.
    std::string_view tag = record.GetTag();
    if (!IsPlainName(tag)) return;
    std::string path = Folder_ + Config_.prefix + std::string(tag);
    if (!Config_.extension.empty()) path += "." + Config_.extension;
    bool append = true;
    if (Config_.maxSize != kNoLimit) {
        struct _stat64 st {};
        // At or over the limit the file is emptied, not backed up. With maxSize = 1000, a file of
        // 999 bytes is still appended to; one of 1000 starts over.
        if (_wstat64(Core::WidenUtf8String(path).c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) >= Config_.maxSize)
            append = false;
    }
    if (!FileIo::Open(append, 0, path.c_str())) return;
    std::size_t length = record.FormatLine(GetEffectiveFlags(), GetMessagePrefix(), Line_);
    if (length) FileIo::Write(Line_.data(), length);
    FileIo::Close();
}

DWORD FileFolderBackend::ReadLog(DWORD lines, std::string& out, DWORD index) {
    return FileIo::ReadLog(lines, out, index);
}

DWORD FileFolderBackend::MakeSubChannelName(const char* channel, const char* subName,
                                            std::string& out) {
    // Null counts as empty; Net and 7 give Net#7.
    out = std::string(channel ? channel : "") + "#" + (subName ? subName : "");
    return LOGGING_RC_NOERROR;
}

// maxFiles, maxAge and scanPeriod reach a running scanner at its next pass.
DWORD FileFolderBackend::LimitAccessor(Backend* backend, const char* name, void* value, bool get) {
    auto* self = static_cast<FileFolderBackend*>(backend);
    // Any name but the first two means scanPeriod, so this may be registered only for the three
    // limits.
    DWORD* field = std::strcmp(name, "maxFiles") == 0 ? &self->Config_.maxFiles
                   : std::strcmp(name, "maxAge") == 0 ? &self->Config_.maxAge
                                                      : &self->Config_.scanPeriod;
    DWORD& v = *static_cast<DWORD*>(value);
    if (get) {
        v = *field;
        return LOGGING_RC_NOERROR;
    }
    *field = v;
    // Without a scanner the new limits just stay in Config_ until the next Open; setting one here
    // does not start a thread.
    if (self->Scan_) {
        self->Scan_->MaxFiles = self->Config_.maxFiles;
        self->Scan_->MaxAge = self->Config_.maxAge;
        self->Scan_->ScanPeriod = self->Config_.scanPeriod;
    }
    return LOGGING_RC_NOERROR;
}

// The name decides the type behind value: a DWORD for count, a string for any other. The type
// given in RegisterProperties must agree.
DWORD FileFolderBackend::ScanAccessor(Backend* backend, const char* name, void* value, bool get) {
    if (!get) return LOGGING_RC_READ_ONLY;
    auto* self = static_cast<FileFolderBackend*>(backend);
    DWORD count = 0;
    std::int64_t last = 0;
    if (self->Scan_) {
        std::lock_guard<std::mutex> guard(self->Scan_->Lock);
        count = self->Scan_->Count;
        last = self->Scan_->LastScan;
    }
    if (std::strcmp(name, "count") == 0) {
        *static_cast<DWORD*>(value) = count;
        return LOGGING_RC_NOERROR;
    }
    std::string& text = *static_cast<std::string*>(value);
    text.clear();
    if (last) {
        std::time_t t = static_cast<std::time_t>(last);
        char buffer[32];
        std::tm parts{};
        if (localtime_r(&t, &parts) &&
            std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &parts))
            text = buffer;
    }
    return LOGGING_RC_NOERROR;
}

void FileFolderBackend::RegisterProperties() {
    ClearProperties();
    AddProperty("active", true, PropertyDescriptor::BOOL, nullptr,
                [](Backend* backend, const char*, void* value, bool get) -> DWORD {
                    if (!get) return LOGGING_RC_READ_ONLY;
                    auto* self = static_cast<FileFolderBackend*>(backend);
                    *static_cast<bool*>(value) = !self->Config_.file.empty() && self->IsOpen();
                    return LOGGING_RC_NOERROR;
                });
    AddProperty("file", true, PropertyDescriptor::TEXT, nullptr,
                [](Backend* backend, const char*, void* value, bool get) -> DWORD {
                    if (!get) return LOGGING_RC_READ_ONLY;
                    *static_cast<std::string*>(value) =
                        static_cast<FileFolderBackend*>(backend)->GetName(0);
                    return LOGGING_RC_NOERROR;
                });
    AddProperty("maxSize", false, PropertyDescriptor::NUMBER, &Config_.maxSize);
    // The limits go through an accessor because a scanner works on its own copies; maxSize needs
    // none, as Write reads it from Config_ each time.
    AddProperty("maxFiles", false, PropertyDescriptor::NUMBER, nullptr, &LimitAccessor);
    AddProperty("maxAge", false, PropertyDescriptor::NUMBER, nullptr, &LimitAccessor);
    AddProperty("scanPeriod", false, PropertyDescriptor::NUMBER, nullptr, &LimitAccessor);
    AddProperty("folder", true, PropertyDescriptor::TEXT, &Config_.folder);
    AddProperty("prefix", true, PropertyDescriptor::TEXT, &Config_.prefix);
    AddProperty("extension", true, PropertyDescriptor::TEXT, &Config_.extension);
    AddProperty("homeDir", true, PropertyDescriptor::TEXT, &Folder_);
    AddProperty("count", true, PropertyDescriptor::NUMBER, nullptr, &ScanAccessor);
    AddProperty("activity", true, PropertyDescriptor::TEXT, nullptr, &ScanAccessor);
}

}  // namespace Logging
