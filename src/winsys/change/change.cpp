// Change handles and directory change records over inotify.
//
// Every watch owns one inotify descriptor. One reader thread of the process
// polls all of them (and an eventfd that tells it the set changed), turns
// the events into change records and signals the watches under the
// dispatcher lock, so change handles take part in every wait.
#include "winsys/change.h"

#include <poll.h>
#include <sys/eventfd.h>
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
#include <thread>
#include <vector>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "internal/files.h"
#include "internal/handles.h"
#include "internal/paths.h"

namespace winsys {
namespace {

// inotify does not tell a size change from a write, so either bit turns on the same events and
// gives the same records.
constexpr DWORD kWriteFilter = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
// These four all rest on IN_ATTRIB, so asking for one of them also reports changes of the others
// that raise it.
constexpr DWORD kAttributeFilter = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY |
                                   FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_LAST_ACCESS;

// One change as the caller will see it: a FILE_ACTION_ code and the path relative to the watched
// root, with backslashes.
struct Record {
    DWORD action;
    std::u16string name;
};

void WakeReader();

// One watched folder (and, for a subtree, the folders below it).
class Watch {
public:
    Watch(std::string root, bool subtree, DWORD filter)
        : root_(std::move(root)), subtree_(subtree), filter_(filter) {}
    ~Watch() {
        if (fd_ >= 0) close(fd_);
    }
    // The destructor closes the descriptor, so a copy would close it twice.
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Opens the descriptor and watches the root (and the subtree); sets the
    // last error on failure.
    bool Start() {
        // Non-blocking, because Drain reads until nothing is left; a blocking descriptor would
        // hang the reader thread there and stall every other watch.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            SetLastError(Win32FromErrno(errno));
            return false;
        }
        if (!Add(root_, std::string())) {
            SetLastError(Win32FromErrno(errno));
            return false;
        }
        // Only the root has to be watchable. A subfolder that cannot be added is left out and
        // Start still succeeds.
        if (subtree_) AddBelow(root_, std::string());
        return true;
    }

    int Fd() const { return fd_; }

    // Reads what is waiting and returns the records that match the filter
    // (called by the reader only). *rootGone is set when the root folder
    // itself went away.
    std::vector<Record> Drain(bool* rootGone) {
        std::vector<Record> out;
        // Aligned because the events are read in place through a cast pointer. One read returns
        // whole events, never a part of one.
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            // The events of one read are collected first, since a rename is recognised by looking
            // at the event after it.
            std::vector<const inotify_event*> events;
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                events.push_back(e);
                // len counts the padding zeros after the name: a 16-byte header and "a.txt" padded
                // to 16 bytes advance by 32. For the same reason the name is read as a C string
                // and not by its length.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            for (size_t i = 0; i < events.size(); ++i) {
                const inotify_event* e = events[i];
                auto folder = folders_.find(e->wd);
                if (folder == folders_.end()) continue;
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The empty path marks the root. For a subfolder nothing is reported here, as
                    // the watch on its parent delivers the removal or the move under the folder's
                    // name.
                    if (folder->second.empty()) *rootGone = true;
                    // IN_IGNORED says the kernel has dropped this watch, so the entry has no
                    // further use.
                    if (e->mask & IN_IGNORED) folders_.erase(folder);
                    continue;
                }
                // An event without a name concerns the watched folder itself, not something in it.
                if (e->len == 0) continue;
                std::string rel =
                    folder->second.empty() ? std::string(e->name) : folder->second + "/" + e->name;
                bool isDir = (e->mask & IN_ISDIR) != 0;
                DWORD need = isDir ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
                if (e->mask & IN_CREATE) {
                    // The new folder is watched even when the filter does not ask for folder
                    // names, because changes below it may still match.
                    if (isDir && subtree_) AddTree(rel);
                    if (filter_ & need) out.push_back({FILE_ACTION_ADDED, Name(rel)});
                } else if (e->mask & IN_DELETE) {
                    if (filter_ & need) out.push_back({FILE_ACTION_REMOVED, Name(rel)});
                } else if (e->mask & IN_MOVED_FROM) {
                    // The two halves of a rename share a cookie and are paired only when they are
                    // neighbours in the same read. Renaming a.txt to b.txt then gives an old-name
                    // and a new-name record. A move out of the watched folders has no second half
                    // and counts as a removal.
                    const inotify_event* to = i + 1 < events.size() ? events[i + 1] : nullptr;
                    bool paired = to && (to->mask & IN_MOVED_TO) && to->cookie == e->cookie &&
                                  to->len != 0 && folders_.count(to->wd);
                    if (!paired) {
                        if (filter_ & need) out.push_back({FILE_ACTION_REMOVED, Name(rel)});
                        continue;
                    }
                    // The count() test above guarantees the entry exists; otherwise operator[]
                    // would insert an empty path, which stands for the root.
                    std::string base = folders_[to->wd];
                    std::string relTo =
                        base.empty() ? std::string(to->name) : base + "/" + to->name;
                    if (filter_ & need) {
                        out.push_back({FILE_ACTION_RENAMED_OLD_NAME, Name(rel)});
                        out.push_back({FILE_ACTION_RENAMED_NEW_NAME, Name(relTo)});
                    }
                    // A folder moved within the tree keeps its watch descriptors, so adding it
                    // again replaces the old paths in folders_ for it and the folders below it.
                    if (isDir && subtree_) AddTree(relTo);
                    // Skips the IN_MOVED_TO half, which would otherwise be reported a second time
                    // as an addition.
                    ++i;
                } else if (e->mask & IN_MOVED_TO) {
                    // An arrival without its first half, such as a move from outside the watched
                    // folders, counts as an addition.
                    if (isDir && subtree_) AddTree(rel);
                    if (filter_ & need) out.push_back({FILE_ACTION_ADDED, Name(rel)});
                } else if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
                    if (filter_ & kWriteFilter) Modified(&out, Name(rel));
                } else if (e->mask & IN_ATTRIB) {
                    if (filter_ & kAttributeFilter) Modified(&out, Name(rel));
                }
            }
        }
        return out;
    }

private:
    static std::u16string Name(const std::string& rel) {
        std::u16string name = PathFromUtf8(rel);
        std::replace(name.begin(), name.end(), u'/', u'\\');
        return name;
    }
    // Compares with the last record only: writes to a, a, b, a give three records, a, b and a.
    static void Modified(std::vector<Record>* out, std::u16string name) {
        // A write is reported once however many events it made in a row.
        if (!out->empty() && out->back().action == FILE_ACTION_MODIFIED && out->back().name == name)
            return;
        out->push_back({FILE_ACTION_MODIFIED, std::move(name)});
    }
    // Creation, deletion and moves are requested whatever the filter says, since tracking the
    // subtree and noticing the loss of the root depend on them; Drain applies the filter to the
    // records. IN_ONLYDIR makes the call fail on anything but a folder, and IN_EXCL_UNLINK stops
    // events for files already unlinked but still open.
    uint32_t Mask() const {
        uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                        IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;
        if (filter_ & kWriteFilter) mask |= IN_MODIFY | IN_CLOSE_WRITE;
        if (filter_ & kAttributeFilter) mask |= IN_ATTRIB;
        return mask;
    }
    bool Add(const std::string& host, const std::string& rel) {
        int wd = inotify_add_watch(fd_, host.c_str(), Mask());
        if (wd < 0) return false;
        // For a folder already watched, inotify returns the same descriptor, so this updates its
        // path and adds no second entry.
        folders_[wd] = rel;
        return true;
    }
    void AddTree(const std::string& rel) {
        std::string host = root_ + "/" + rel;
        // The watch is set before the folder is listed. A subfolder made in between shows up in
        // the listing, as an event, or both, and adding it twice does no harm.
        if (Add(host, rel)) AddBelow(host, rel);
    }
    // Recurses with AddTree, one level per call. Failing to open or step through a folder ends its
    // listing quietly instead of throwing, which matters because Drain runs this on the reader
    // thread.
    void AddBelow(const std::string& host, const std::string& rel) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(host, ec), end; !ec && it != end;
             it.increment(ec)) {
            // is_directory follows symbolic links, so links are excluded separately; following
            // them could leave the tree or go round in a loop.
            if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
            std::string name = it->path().filename().string();
            AddTree(rel.empty() ? name : rel + "/" + name);
        }
    }

    std::string root_;
    bool subtree_;
    DWORD filter_;
    int fd_ = -1;
    std::map<int, std::string> folders_;  // watch descriptor -> path below the root
};

// What a watch reports to: a change handle, or the kept records of a
// folder handle. Fields are guarded by the dispatcher lock.
class Target {
public:
    virtual ~Target() = default;
    // Called by the reader with the dispatcher lock held, so an implementation must not take that
    // lock again.
    virtual void Deliver(std::vector<Record> records, bool rootGone) = 0;
    // Points to the Watch held by the derived class in `owned`; it must be set before the reader
    // can see the target.
    Watch* watch = nullptr;
};

class ChangeObject : public KernelObject, public Target {
public:
    // Wakes the reader so that it rebuilds its poll set without this handle. WakeReader takes no
    // lock, so this may run while the reader's lock is held.
    ~ChangeObject() override { WakeReader(); }
    HandleKind Kind() const override { return HandleKind::Change; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD) const override { return signaled; }
    // A wait leaves the handle signalled; FindNextChangeNotification re-arms.
    bool Acquire(DWORD) override { return false; }
    void Deliver(std::vector<Record> records, bool rootGone) override {
        // A change handle tells only that something happened; the records themselves are dropped.
        if (!records.empty() || rootGone) signaled = true;
    }

    std::unique_ptr<Watch> owned;
    bool signaled = false;
};

// The records kept for a folder handle between ReadDirectoryChangesW calls.
class DirectoryChanges : public Target {
public:
    ~DirectoryChanges() override { WakeReader(); }
    void Deliver(std::vector<Record> more, bool rootGone) override {
        for (auto& r : more) {
            // Bounded as Windows bounds its buffer: past it, the records are
            // lost and the next call reports an overflow (0 bytes).
            if (records.size() >= kMaxKept) {
                overflow = true;
                records.clear();
                break;
            }
            records.push_back(std::move(r));
        }
        if (rootGone) gone = true;
    }

    // With 4096 records waiting, the next one discards them all, itself and the rest of its batch
    // included. Records of later batches are kept again while the overflow is still unreported.
    static constexpr size_t kMaxKept = 4096;
    std::unique_ptr<Watch> owned;
    bool subtree = false;
    DWORD filter = 0;
    std::deque<Record> records;
    bool overflow = false;
    // Never cleared: once the kept records have been handed out, each further call fails at once
    // instead of waiting for events that cannot come.
    bool gone = false;
};

// --- The reader -------------------------------------------------------------

struct Reader {
    std::mutex lock;  // guards the lists below; never held with the dispatcher lock
    // Weak, so that being watched does not keep a closed handle alive.
    std::vector<std::weak_ptr<ChangeObject>> handles;
    // Keyed by address, which a new FileObject may reuse after the old one is freed; the weak
    // pointer tells whether the entry still belongs to a living object. The kept records stay here
    // between calls.
    std::map<const FileObject*,
             std::pair<std::weak_ptr<FileObject>, std::shared_ptr<DirectoryChanges>>>
        folders;
    int wake = -1;
    bool started = false;
};

Reader& TheReader() {
    static Reader* reader = new Reader;  // lives to the end of the process
    return *reader;
}

void WakeReader() {
    Reader& r = TheReader();
    // A negative descriptor means that no reader is running, so there is nobody to wake.
    if (r.wake < 0) return;
    uint64_t one = 1;
    // The result does not matter: the write can be refused only when the counter is full, and then
    // the reader is due to wake anyway.
    ssize_t ignored = write(r.wake, &one, sizeof one);
    (void)ignored;
}

// Each round builds the poll set from the living targets, sleeps, delivers what arrived and starts
// over. A target added or dropped during the sleep takes effect in the next round, which is why
// those who change the set write to the eventfd.
void ReaderLoop() {
    Reader& r = TheReader();
    for (;;) {
        // Without these references a handle closed on another thread would take its Watch and
        // descriptor away in the middle of a poll or Drain.
        std::vector<std::shared_ptr<void>> keep;  // holds the watches while polled
        std::vector<Target*> targets;
        std::vector<pollfd> fds{{r.wake, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(r.lock);
            auto& hs = r.handles;
            hs.erase(std::remove_if(hs.begin(), hs.end(), [](auto& w) { return w.expired(); }),
                     hs.end());
            for (auto& w : hs) {
                auto h = w.lock();
                fds.push_back({h->watch->Fd(), POLLIN, 0});
                targets.push_back(h.get());
                keep.push_back(h);
            }
            for (auto it = r.folders.begin(); it != r.folders.end();) {
                if (it->second.first.expired()) {
                    // The folder handle's object is gone; erasing the entry gives up the map's
                    // hold on its watch and unread records.
                    it = r.folders.erase(it);
                    continue;
                }
                fds.push_back({it->second.second->watch->Fd(), POLLIN, 0});
                targets.push_back(it->second.second.get());
                keep.push_back(it->second.second);
                ++it;
            }
        }
        // Sleeps without a time limit and without the lock, so other threads can register targets
        // meanwhile.
        int n = poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno != EINTR) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // One read sets the counter back to zero, so several wake-ups cost a single round.
            ssize_t ignored = read(r.wake, &count, sizeof count);
            (void)ignored;
        }
        // Slot 0 is the eventfd, hence fds[i] belongs to targets[i - 1].
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            bool rootGone = false;
            // Drained before the dispatcher lock is taken, so reading events and walking new
            // folders does not hold up the waits of other threads.
            std::vector<Record> records = targets[i - 1]->watch->Drain(&rootGone);
            std::lock_guard<std::mutex> guard(DispatcherLock());
            targets[i - 1]->Deliver(std::move(records), rootGone);
            // Wakes waits on change handles as well as callers blocked in ReadDirectoryChangesW.
            NotifyDispatcher();
        }
        // The last references of closed handles go here, on the reader.
        std::lock_guard<std::mutex> guard(r.lock);
        keep.clear();
    }
}

// Starts the reader once; false with the last error when it cannot run.
bool EnsureReader() {
    Reader& r = TheReader();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.started) return true;
    r.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (r.wake < 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    try {
        // The new thread stops at r.lock until this function returns, so it cannot build its first
        // poll set earlier.
        std::thread(ReaderLoop).detach();
    } catch (...) {
        close(r.wake);
        // Back to the unstarted state: WakeReader does nothing and the next call tries again.
        r.wake = -1;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    r.started = true;
    return true;
}

// Maps a folder path; false with the last error when it is no folder.
bool MapFolder(const std::u16string& path, MappedPath* mapped) {
    if (!MapPath(path, mapped)) return false;
    if (!mapped->exists) {
        // A missing last component gives "file not found", a missing parent "path not found".
        SetLastError(mapped->parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!mapped->isDirectory) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

// Rejects an empty filter and one with any bit outside the known set.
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
    if (!EnsureReader()) return INVALID_HANDLE_VALUE;
    auto object = std::make_shared<ChangeObject>();
    object->owned =
        std::make_unique<Watch>(mapped.hostPath, bWatchSubtree != FALSE, dwNotifyFilter);
    object->watch = object->owned.get();
    // Must succeed before the object is registered, because the reader polls the descriptor as it
    // finds it.
    if (!object->owned->Start()) return INVALID_HANDLE_VALUE;
    {
        std::lock_guard<std::mutex> guard(TheReader().lock);
        TheReader().handles.push_back(object);
    }
    // The reader may already be asleep on a set without this watch.
    WakeReader();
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
    // Cleared under the lock that Deliver runs under, so a change delivered afterwards signals the
    // handle again.
    object->signaled = false;
    return TRUE;
}

BOOL WINAPI FindCloseChangeNotification(HANDLE hChangeHandle) {
    WINSYS_FAIL_POINT("FindCloseChangeNotification", FALSE);
    // The kind is checked first, so a handle of another kind is refused and stays open.
    if (!LookupHandleAs<ChangeObject>(hChangeHandle, HandleKind::Change)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<KernelObject> object;
    if (!RemoveHandle(hChangeHandle, &object)) return FALSE;
    // Released before the wake-up, so the reader normally finds the weak reference expired. If it
    // is polling this object right now, the reader holds the last reference and destroys it.
    object.reset();
    WakeReader();
    return TRUE;
}

// Synchronous only: blocks without a time limit until there are records, an overflow or the loss
// of the folder. The first call on a folder handle fixes subtree and filter; later calls must
// still pass a valid filter, but it has no effect. Changes between two calls are kept for the next
// one.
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
    if (!EnsureReader()) return FALSE;
    std::shared_ptr<DirectoryChanges> changes;
    {
        Reader& r = TheReader();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.folders.find(file.get());
        // An expired entry belongs to an earlier object at the same address and is replaced below.
        if (it != r.folders.end() && !it->second.first.expired()) changes = it->second.second;
        if (!changes) {
            changes = std::make_shared<DirectoryChanges>();
            changes->subtree = bWatchSubtree != FALSE;
            changes->filter = dwNotifyFilter;
            changes->owned =
                std::make_unique<Watch>(file->hostPath, changes->subtree, dwNotifyFilter);
            changes->watch = changes->owned.get();
            // On failure nothing has been entered in the map, so a later call starts afresh.
            if (!changes->owned->Start()) return FALSE;
            r.folders[file.get()] = {file, changes};
        }
    }
    WakeReader();
    // The reader's lock has been released by now. The local `file` and `changes` keep both objects
    // alive through the wait, even if another thread closes the handle.
    std::unique_lock<std::mutex> lock(DispatcherLock());
    DispatcherCondition().wait(
        lock, [&] { return !changes->records.empty() || changes->overflow || changes->gone; });
    *lpBytesReturned = 0;
    if (changes->overflow) {
        // Reported once, as success with 0 bytes; the caller has to list the folder again to learn
        // what changed.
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
        // The name follows a 12-byte header without a terminator, and the size is rounded up to a
        // multiple of 4 so that the next record is aligned: "a.txt" takes 12 + 10 = 22, rounded to
        // 24.
        DWORD size = offsetof(FILE_NOTIFY_INFORMATION, FileName) + nameBytes;
        size = (size + 3u) & ~3u;
        // Added in 64 bits so that the sum cannot wrap round and pass the test.
        if (static_cast<ULONGLONG>(at) + size > nBufferLength) {
            fits = false;
            break;
        }
        FILE_NOTIFY_INFORMATION info{};
        // Zero marks the last record; it is overwritten once another record follows.
        info.NextEntryOffset = 0;
        info.Action = r.action;
        info.FileNameLength = nameBytes;
        // Clears the padding too, so no old buffer contents remain between records.
        std::memset(out + at, 0, size);
        std::memcpy(out + at, &info, offsetof(FILE_NOTIFY_INFORMATION, FileName));
        std::memcpy(out + at + offsetof(FILE_NOTIFY_INFORMATION, FileName), r.name.data(),
                    nameBytes);
        if (at != 0) {
            DWORD offset = at - last;
            // NextEntryOffset is the first field, so it is patched at the start of the previous
            // record. If the first record takes 24 bytes, the second begins at 24 and the first
            // receives 24 - 0.
            std::memcpy(out + last, &offset, sizeof offset);
        }
        last = at;
        at += size;
    }
    changes->records.clear();
    // Still success, with the byte count left at 0, the same answer as for an overflow.
    if (!fits) return TRUE;
    *lpBytesReturned = at;
    return TRUE;
}
