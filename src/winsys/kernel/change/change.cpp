// Change handles and directory change records over inotify.
//
// Every change handle and every watched folder handle has a Watch: a
// subscriber of the process's one inotify instance (internal/inotify.h)
// that holds the watch descriptors of its folder (and, for a subtree, of
// the folders below it). The watcher thread hands a Watch the events of
// its descriptors; the Watch keeps those its filter asks for as change
// records and signals its handle under the dispatcher lock, so change
// handles take part in every wait.
#include "winsys/change.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "internal/files.h"
#include "internal/handles.h"
#include "internal/inotify.h"
#include "internal/paths.h"

namespace winsys {
namespace {

constexpr DWORD kWriteFilter = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr DWORD kAttributeFilter = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY |
                                   FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_LAST_ACCESS;

struct Record {
    DWORD action;
    std::u16string name;
};

// What a watch reports to: a change handle, or the kept records of a
// folder handle. Called under the dispatcher lock.
class Target {
public:
    virtual ~Target() = default;
    // `overflow`: changes were lost.
    virtual void Deliver(std::vector<Record> records, bool rootGone, bool overflow) = 0;
    // Whether nobody can ask for the target's changes any more.
    virtual bool Abandoned() const { return false; }
};

void DropAbandonedFolders();

// One watched folder (and, for a subtree, the folders below it).
class Watch : public InotifyClient {
public:
    Watch(std::string root, bool subtree, DWORD filter, std::weak_ptr<Target> target)
        : root_(std::move(root)), subtree_(subtree), filter_(filter), target_(std::move(target)) {}
    ~Watch() override {
        for (const auto& [wd, rel] : folders_) InotifyRemoveWatch(this, wd);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Watches the root (and the subtree); sets the last error on failure.
    // The watch must be owned by a shared_ptr.
    bool Start() {
        if (!InotifyStart()) return false;
        std::lock_guard<std::mutex> guard(lock_);
        if (!Add(root_, std::string())) {
            SetLastError(Win32FromErrno(errno));
            return false;
        }
        if (subtree_) AddBelow(root_, std::string());
        return true;
    }

    void OnInotifyEvents(const std::vector<InotifyEvent>& events, bool overflow) override {
        bool rootGone = false;
        std::vector<Record> records;
        {
            std::lock_guard<std::mutex> guard(lock_);
            records = Drain(events, &rootGone);
            // Folders made while changes were lost are watched from now on.
            if (overflow && subtree_ && !folders_.empty()) AddBelow(root_, std::string());
        }
        auto target = target_.lock();
        if (!target) return;
        if (target->Abandoned()) {
            DropAbandonedFolders();
            return;
        }
        std::lock_guard<std::mutex> guard(DispatcherLock());
        target->Deliver(std::move(records), rootGone, overflow);
        NotifyDispatcher();
    }

private:
    // Turns the events into the records that match the filter.
    std::vector<Record> Drain(const std::vector<InotifyEvent>& events, bool* rootGone) {
        std::vector<Record> out;
        for (size_t i = 0; i < events.size(); ++i) {
            const InotifyEvent& e = events[i];
            auto folder = folders_.find(e.wd);
            if (folder == folders_.end()) continue;
            if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                if (folder->second.empty()) *rootGone = true;
                if (e.mask & IN_IGNORED) folders_.erase(folder);
                continue;
            }
            if (e.name.empty()) continue;
            std::string rel = folder->second.empty() ? e.name : folder->second + "/" + e.name;
            bool isDir = (e.mask & IN_ISDIR) != 0;
            DWORD need = isDir ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
            if (e.mask & IN_CREATE) {
                if (isDir && subtree_) AddTree(rel);
                if (filter_ & need) out.push_back({FILE_ACTION_ADDED, Name(rel)});
            } else if (e.mask & IN_DELETE) {
                if (filter_ & need) out.push_back({FILE_ACTION_REMOVED, Name(rel)});
            } else if (e.mask & IN_MOVED_FROM) {
                const InotifyEvent* to = i + 1 < events.size() ? &events[i + 1] : nullptr;
                bool paired = to && (to->mask & IN_MOVED_TO) && to->cookie == e.cookie &&
                              !to->name.empty() && folders_.count(to->wd);
                if (!paired) {
                    if (isDir && subtree_) Forget(rel);  // moved out of the tree
                    if (filter_ & need) out.push_back({FILE_ACTION_REMOVED, Name(rel)});
                    continue;
                }
                std::string base = folders_[to->wd];
                std::string relTo = base.empty() ? to->name : base + "/" + to->name;
                if (filter_ & need) {
                    out.push_back({FILE_ACTION_RENAMED_OLD_NAME, Name(rel)});
                    out.push_back({FILE_ACTION_RENAMED_NEW_NAME, Name(relTo)});
                }
                // The moved folders keep their descriptors, under the new name.
                if (isDir && subtree_) AddTree(relTo);
                ++i;
            } else if (e.mask & IN_MOVED_TO) {
                if (isDir && subtree_) AddTree(rel);
                if (filter_ & need) out.push_back({FILE_ACTION_ADDED, Name(rel)});
            } else if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
                if (filter_ & kWriteFilter) Modified(&out, Name(rel));
            } else if (e.mask & IN_ATTRIB) {
                if (filter_ & kAttributeFilter) Modified(&out, Name(rel));
            }
        }
        return out;
    }

    static std::u16string Name(const std::string& rel) {
        std::u16string name = PathFromUtf8(rel);
        std::replace(name.begin(), name.end(), u'/', u'\\');
        return name;
    }
    static void Modified(std::vector<Record>* out, std::u16string name) {
        // A write is reported once however many events it made in a row.
        if (!out->empty() && out->back().action == FILE_ACTION_MODIFIED && out->back().name == name)
            return;
        out->push_back({FILE_ACTION_MODIFIED, std::move(name)});
    }
    bool Add(const std::string& host, const std::string& rel) {
        int wd = InotifyAddWatch(this, host);
        if (wd < 0) return false;
        folders_[wd] = rel;
        return true;
    }
    void AddTree(const std::string& rel) {
        std::string host = root_ + "/" + rel;
        if (Add(host, rel)) AddBelow(host, rel);
    }
    void AddBelow(const std::string& host, const std::string& rel) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(host, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
            std::string name = it->path().filename().string();
            AddTree(rel.empty() ? name : rel + "/" + name);
        }
    }
    // Stops watching a folder below the root that left the tree, and the
    // folders below it.
    void Forget(const std::string& rel) {
        const std::string prefix = rel + "/";
        for (auto it = folders_.begin(); it != folders_.end();) {
            const std::string& f = it->second;
            if (!f.empty() && (f == rel || f.compare(0, prefix.size(), prefix) == 0)) {
                InotifyRemoveWatch(this, it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const std::string root_;
    const bool subtree_;
    const DWORD filter_;
    const std::weak_ptr<Target> target_;
    // Guards folders_ (used while starting, then by the watcher thread).
    std::mutex lock_;
    std::map<int, std::string> folders_;  // watch descriptor -> path below the root
};

class ChangeObject : public KernelObject, public Target {
public:
    HandleKind Kind() const override { return HandleKind::Change; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD) const override { return signaled; }
    // A wait leaves the handle signalled; FindNextChangeNotification re-arms.
    bool Acquire(DWORD) override { return false; }
    void Deliver(std::vector<Record> records, bool rootGone, bool overflow) override {
        if (!records.empty() || rootGone || overflow) signaled = true;
    }

    std::shared_ptr<Watch> watch;
    bool signaled = false;  // guarded by the dispatcher lock
};

// The records kept for a folder handle between ReadDirectoryChangesW calls.
// Fields but `file` and `watch` are guarded by the dispatcher lock.
class DirectoryChanges : public Target {
public:
    void Deliver(std::vector<Record> more, bool rootGone, bool lost) override {
        if (lost) {  // the next call reports an overflow (0 bytes)
            overflow = true;
            records.clear();
        }
        for (auto& r : more) {
            if (overflow) break;
            // Bounded as Windows bounds its buffer: past it, the records are
            // lost and the next call reports an overflow.
            if (records.size() >= kMaxKept) {
                overflow = true;
                records.clear();
                break;
            }
            records.push_back(std::move(r));
        }
        if (rootGone) gone = true;
    }
    bool Abandoned() const override { return file.expired(); }

    static constexpr size_t kMaxKept = 4096;
    std::weak_ptr<FileObject> file;
    std::shared_ptr<Watch> watch;
    bool subtree = false;
    DWORD filter = 0;
    std::deque<Record> records;
    bool overflow = false;
    bool gone = false;
};

// The watched folder handles.
struct Folders {
    // Guards the map; never held with the dispatcher lock.
    std::mutex lock;
    std::map<const FileObject*, std::shared_ptr<DirectoryChanges>> changes;
};

Folders& TheFolders() {
    static Folders* folders = new Folders;  // lives to the end of the process
    return *folders;
}

// Lets go of the watches of folder handles that were closed (under the
// lock of the folders).
void DropAbandonedLocked(Folders& f) {
    for (auto it = f.changes.begin(); it != f.changes.end();) {
        if (it->second->Abandoned()) {
            it = f.changes.erase(it);
        } else {
            ++it;
        }
    }
}

void DropAbandonedFolders() {
    Folders& f = TheFolders();
    std::lock_guard<std::mutex> guard(f.lock);
    DropAbandonedLocked(f);
}

// Maps a folder path; false with the last error when it is no folder.
bool MapFolder(const std::u16string& path, MappedPath* mapped) {
    if (!MapPath(path, mapped)) return false;
    if (!mapped->exists) {
        SetLastError(mapped->parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!mapped->isDirectory) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

bool ValidFilter(DWORD filter) {
    return filter != 0 && (filter & ~FILE_NOTIFY_CHANGE_ALL) == 0;
}

}  // namespace
}  // namespace winsys

using namespace winsys;

HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree,
                                           DWORD dwNotifyFilter) {
    WINSYS_FAIL_POINT("FindFirstChangeNotificationW", INVALID_HANDLE_VALUE);
    if (!lpPathName || !ValidFilter(dwNotifyFilter)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    MappedPath mapped;
    if (!MapFolder(lpPathName, &mapped)) return INVALID_HANDLE_VALUE;
    auto object = std::make_shared<ChangeObject>();
    object->watch =
        std::make_shared<Watch>(mapped.hostPath, bWatchSubtree != FALSE, dwNotifyFilter, object);
    if (!object->watch->Start()) return INVALID_HANDLE_VALUE;
    return InsertHandle(object);
}

HANDLE WINAPI FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree,
                                           DWORD dwNotifyFilter) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string wide = AnsiToWide(lpPathName);
    return FindFirstChangeNotificationW(wide.c_str(), bWatchSubtree, dwNotifyFilter);
}

BOOL WINAPI FindNextChangeNotification(HANDLE hChangeHandle) {
    WINSYS_FAIL_POINT("FindNextChangeNotification", FALSE);
    auto object = LookupHandleAs<ChangeObject>(hChangeHandle, HandleKind::Change);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    object->signaled = false;
    return TRUE;
}

BOOL WINAPI FindCloseChangeNotification(HANDLE hChangeHandle) {
    WINSYS_FAIL_POINT("FindCloseChangeNotification", FALSE);
    if (!LookupHandleAs<ChangeObject>(hChangeHandle, HandleKind::Change)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<KernelObject> object;
    if (!RemoveHandle(hChangeHandle, &object)) return FALSE;
    object.reset();
    return TRUE;
}

BOOL WINAPI ReadDirectoryChangesW(HANDLE hDirectory, LPVOID lpBuffer, DWORD nBufferLength,
                                  BOOL bWatchSubtree, DWORD dwNotifyFilter, LPDWORD lpBytesReturned,
                                  LPOVERLAPPED lpOverlapped,
                                  LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
    WINSYS_FAIL_POINT("ReadDirectoryChangesW", FALSE);
    if (lpOverlapped || lpCompletionRoutine) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!lpBuffer || !lpBytesReturned || !ValidFilter(dwNotifyFilter) ||
        (reinterpret_cast<uintptr_t>(lpBuffer) % alignof(DWORD)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto file = FileFromHandle(hDirectory);
    if (!file) return FALSE;
    if (!file->isDirectory || file->device != FileDevice::Disk) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(file->access & FILE_LIST_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::shared_ptr<DirectoryChanges> changes;
    {
        Folders& f = TheFolders();
        std::lock_guard<std::mutex> guard(f.lock);
        DropAbandonedLocked(f);
        auto it = f.changes.find(file.get());
        if (it != f.changes.end()) changes = it->second;
        if (!changes) {
            changes = std::make_shared<DirectoryChanges>();
            changes->file = file;
            changes->subtree = bWatchSubtree != FALSE;
            changes->filter = dwNotifyFilter;
            changes->watch =
                std::make_shared<Watch>(file->hostPath, changes->subtree, dwNotifyFilter, changes);
            if (!changes->watch->Start()) return FALSE;
            f.changes[file.get()] = changes;
        }
    }
    std::unique_lock<std::mutex> lock(DispatcherLock());
    DispatcherCondition().wait(
        lock, [&] { return !changes->records.empty() || changes->overflow || changes->gone; });
    *lpBytesReturned = 0;
    if (changes->overflow) {
        changes->overflow = false;
        return TRUE;
    }
    if (changes->records.empty()) {  // the folder itself went away
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Lay out the records; when they do not all fit, they are all lost.
    auto* out = static_cast<unsigned char*>(lpBuffer);
    DWORD at = 0;
    DWORD last = 0;
    bool fits = true;
    for (const Record& r : changes->records) {
        DWORD nameBytes = static_cast<DWORD>(r.name.size() * sizeof(WCHAR));
        DWORD size = offsetof(FILE_NOTIFY_INFORMATION, FileName) + nameBytes;
        size = (size + 3u) & ~3u;
        if (static_cast<ULONGLONG>(at) + size > nBufferLength) {
            fits = false;
            break;
        }
        FILE_NOTIFY_INFORMATION info{};
        info.NextEntryOffset = 0;
        info.Action = r.action;
        info.FileNameLength = nameBytes;
        std::memset(out + at, 0, size);
        std::memcpy(out + at, &info, offsetof(FILE_NOTIFY_INFORMATION, FileName));
        std::memcpy(out + at + offsetof(FILE_NOTIFY_INFORMATION, FileName), r.name.data(),
                    nameBytes);
        if (at != 0) {
            DWORD offset = at - last;
            std::memcpy(out + last, &offset, sizeof offset);
        }
        last = at;
        at += size;
    }
    changes->records.clear();
    if (!fits) return TRUE;
    *lpBytesReturned = at;
    return TRUE;
}
