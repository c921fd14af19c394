// Shell change notification: windows registered for the changes of
// file-system folders, reported from inotify (interrupt level) and from
// SHChangeNotify calls of this process (shell level), and delivered as
// posted messages.
//
// One watcher thread of the process polls the inotify descriptor of every
// interrupt-level registration, and an eventfd that tells it the set
// changed. A registration's descriptor and the folders of its watch
// descriptors belong to the watcher once the registration is published;
// everything else is guarded by one lock. Messages are posted under that
// lock (the window area never calls back into this file), so no message of
// a registration is posted after its deregistration returned.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/fault.h"
#include "internal/files.h"
#include "internal/hooks.h"
#include "internal/modules.h"
#include "internal/paths.h"
#include "winsys/shell.h"
#include "winsys/window.h"

namespace winsys {
namespace {

// Old delivery: how many posted list pairs of a registration stay valid,
// and how many more of the process (those a registration let go of, or
// left behind when it ended while its messages were still queued).
constexpr size_t kKeptListPairs = 32;
constexpr size_t kRetiredListPairs = 256;

// Events an inotify watch reports.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                IN_ONLYDIR;

// A watched folder of a registration, as given by the program.
struct Entry {
    std::u16string upper;  // full Windows path, upper-cased, for matching
    bool recursive = false;
};

// A folder behind one inotify watch descriptor.
struct Folder {
    std::string host;
    std::u16string windows;
    bool recursive = false;  // its subfolders are watched too
    bool root = false;       // the folder of an entry
};

// The two lists of an old-style message.
struct ListPair {
    PIDLIST_ABSOLUTE items[2] = {nullptr, nullptr};
    ListPair() = default;
    ListPair(const ListPair&) = delete;
    ListPair& operator=(const ListPair&) = delete;
    ~ListPair() {
        ILFree(items[0]);
        ILFree(items[1]);
    }
};

struct Registration {
    Registration() = default;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        if (fd >= 0) close(fd);
    }

    ULONG id = 0;
    HWND hwnd = nullptr;
    int sources = 0;
    LONG events = 0;
    UINT msg = 0;
    std::vector<Entry> entries;
    // Guarded by the lock.
    bool live = true;
    std::deque<std::unique_ptr<ListPair>> posted;  // old delivery, newest last
    // The watcher's once published.
    int fd = -1;
    std::map<int, Folder> folders;
};

// A notification of new delivery, from posting to SHChangeNotification_Unlock.
struct Notification {
    ULONG registration = 0;
    LONG event = 0;
    ListPair lists;
    bool locked = false;  // then it outlives its registration until unlocked
};

struct State {
    std::mutex lock;
    std::map<ULONG, std::shared_ptr<Registration>> registrations;
    std::map<uintptr_t, std::unique_ptr<Notification>> notifications;
    ULONG nextId = 1;
    uintptr_t nextHandle = 1;
    int wake = -1;  // set once, with the watcher
    std::deque<std::unique_ptr<ListPair>> retired;  // old delivery, newest last
};

// Keeps the oldest lists of a registration a while longer: messages that
// point at them may still be queued.
void RetireLocked(State& s, std::deque<std::unique_ptr<ListPair>>& posted, size_t keep) {
    while (posted.size() > keep) {
        s.retired.push_back(std::move(posted.front()));
        posted.pop_front();
    }
    while (s.retired.size() > kRetiredListPairs) s.retired.pop_front();
}

State& S() {
    static State* state = new State;  // lives to the end of the process
    return *state;
}

void Wake() {
    if (S().wake < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(S().wake, &one, sizeof one);
    (void)ignored;
}

std::u16string Upper(std::u16string s) {
    for (char16_t& c : s) c = PathUpcase(c);
    return s;
}

std::u16string Join(const std::u16string& folder, std::u16string_view name) {
    std::u16string out = folder;
    if (out.empty() || out.back() != u'\\') out += u'\\';
    out += name;
    return out;
}

// Whether the registration watches `path` (a full Windows path): the folder
// of an entry itself, an item in it, or for a recursive entry an item
// below it.
bool Covers(const Registration& r, const std::u16string& path) {
    if (path.empty()) return false;
    std::u16string upper = Upper(path);
    for (const Entry& e : r.entries) {
        if (upper == e.upper) return true;
        std::u16string prefix = e.upper.back() == u'\\' ? e.upper : e.upper + u'\\';
        if (upper.size() <= prefix.size() || upper.compare(0, prefix.size(), prefix) != 0) continue;
        if (e.recursive || upper.find(u'\\', prefix.size()) == std::u16string::npos) return true;
    }
    return false;
}

// Posts one change to the registration's window (under the lock). Takes
// the lists; a change the window cannot receive is dropped.
void PostLocked(State& s, Registration& r, LONG event, PIDLIST_ABSOLUTE a, PIDLIST_ABSOLUTE b) {
    if (!r.live || (r.events & event) == 0 || !a) {
        ILFree(a);
        ILFree(b);
        return;
    }
    if (r.sources & SHCNRF_NewDelivery) {
        auto n = std::make_unique<Notification>();
        n->event = event;
        n->lists.items[0] = a;
        n->lists.items[1] = b;
        uintptr_t handle = s.nextHandle++;
        if (s.nextHandle == 0) s.nextHandle = 1;
        n->registration = r.id;
        s.notifications[handle] = std::move(n);
        if (!PostMessageA(r.hwnd, r.msg, static_cast<WPARAM>(handle),
                          static_cast<LPARAM>(GetCurrentProcessId())))
            s.notifications.erase(handle);
        return;
    }
    auto pair = std::make_unique<ListPair>();
    pair->items[0] = a;
    pair->items[1] = b;
    if (!PostMessageA(r.hwnd, r.msg, reinterpret_cast<WPARAM>(pair->items),
                      static_cast<LPARAM>(event)))
        return;
    r.posted.push_back(std::move(pair));
    RetireLocked(s, r.posted, kKeptListPairs);
}

// Ends a registration (under the lock): its unread notifications are
// freed, a locked one when it is unlocked.
void EndLocked(State& s, Registration& r) {
    r.live = false;
    RetireLocked(s, r.posted, 0);
    for (auto it = s.notifications.begin(); it != s.notifications.end();) {
        if (it->second->registration != r.id) {
            ++it;
        } else if (it->second->locked) {
            ++it;
        } else {
            it = s.notifications.erase(it);
        }
    }
}

// --- Watching folders ------------------------------------------------------

bool AddWatch(Registration& r, const std::string& host, const std::u16string& windows,
              bool recursive, bool root) {
    uint32_t mask = kWatchMask | (root ? 0 : IN_DONT_FOLLOW);
    int wd = inotify_add_watch(r.fd, host.c_str(), mask);
    if (wd < 0) return false;
    Folder& f = r.folders[wd];  // the same folder twice gives the same descriptor
    if (f.host.empty()) {
        f.host = host;
        f.windows = windows;
    }
    f.recursive = f.recursive || recursive;
    f.root = f.root || root;
    return true;
}

// Watches the folders below a watched folder (symbolic links not followed).
void AddBelow(Registration& r, const std::string& host, const std::u16string& windows) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(host, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        std::string name = it->path().filename().string();
        std::string childHost = host + "/" + name;
        std::u16string childWindows = Join(windows, PathFromUtf8(name));
        if (AddWatch(r, childHost, childWindows, true, false)) AddBelow(r, childHost, childWindows);
    }
}

// Stops watching a folder that left the watched tree, and the folders
// below it.
void Forget(Registration& r, const std::u16string& windows) {
    std::u16string upper = Upper(windows);
    std::u16string prefix = upper + u'\\';
    for (auto it = r.folders.begin(); it != r.folders.end();) {
        std::u16string f = Upper(it->second.windows);
        if (!it->second.root && (f == upper || f.compare(0, prefix.size(), prefix) == 0)) {
            inotify_rm_watch(r.fd, it->first);
            it = r.folders.erase(it);
        } else {
            ++it;
        }
    }
}

struct RawEvent {
    int wd;
    uint32_t mask;
    uint32_t cookie;
    std::string name;
};

struct Change {
    LONG event;
    std::u16string first;
    std::u16string second;
};

void ReadEvents(int fd, std::vector<RawEvent>* out) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            out->push_back({e->wd, e->mask, e->cookie, e->len ? std::string(e->name) : ""});
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

// Reads what is waiting on the registration's descriptor and turns it into
// shell events (called by the watcher only).
std::vector<Change> Drain(Registration& r) {
    std::vector<RawEvent> raw;
    ReadEvents(r.fd, &raw);
    // The two halves of a rename are queued together; should a read end
    // between them, the second is a moment away.
    if (!raw.empty() && (raw.back().mask & IN_MOVED_FROM)) {
        pollfd p{r.fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) ReadEvents(r.fd, &raw);
    }
    std::vector<Change> out;
    auto add = [&out](LONG event, const std::u16string& first, const std::u16string& second) {
        out.push_back({event, first, second});
    };
    auto once = [&out](LONG event, const std::u16string& path) {
        // A write (or attribute change) is reported once however many
        // events it made in a row.
        if (!out.empty() && out.back().event == event && out.back().first == path) return;
        out.push_back({event, path, std::u16string()});
    };
    for (size_t i = 0; i < raw.size(); ++i) {
        const RawEvent& e = raw[i];
        auto found = r.folders.find(e.wd);
        if (found == r.folders.end()) continue;
        if (e.mask & IN_IGNORED) {
            r.folders.erase(found);
            continue;
        }
        const Folder folder = found->second;
        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (folder.root) {
                add(SHCNE_RMDIR, folder.windows, std::u16string());
                Forget(r, folder.windows);
                inotify_rm_watch(r.fd, e.wd);
                r.folders.erase(e.wd);
            }
            continue;
        }
        if (e.name.empty()) continue;
        const bool dir = (e.mask & IN_ISDIR) != 0;
        std::u16string path = Join(folder.windows, PathFromUtf8(e.name));
        std::string host = folder.host + "/" + e.name;
        if (e.mask & IN_CREATE) {
            if (dir && folder.recursive && AddWatch(r, host, path, true, false))
                AddBelow(r, host, path);
            add(dir ? SHCNE_MKDIR : SHCNE_CREATE, path, std::u16string());
        } else if (e.mask & IN_DELETE) {
            add(dir ? SHCNE_RMDIR : SHCNE_DELETE, path, std::u16string());
        } else if (e.mask & IN_MOVED_FROM) {
            const RawEvent* to = i + 1 < raw.size() ? &raw[i + 1] : nullptr;
            bool paired = to && (to->mask & IN_MOVED_TO) && to->cookie == e.cookie &&
                          !to->name.empty() && r.folders.count(to->wd);
            if (dir) Forget(r, path);
            if (!paired) {
                add(dir ? SHCNE_RMDIR : SHCNE_DELETE, path, std::u16string());
                continue;
            }
            const Folder target = r.folders[to->wd];
            std::u16string newPath = Join(target.windows, PathFromUtf8(to->name));
            std::string newHost = target.host + "/" + to->name;
            if (dir && target.recursive && AddWatch(r, newHost, newPath, true, false))
                AddBelow(r, newHost, newPath);
            add(dir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, path, newPath);
            ++i;
        } else if (e.mask & IN_MOVED_TO) {
            if (dir && folder.recursive && AddWatch(r, host, path, true, false))
                AddBelow(r, host, path);
            add(dir ? SHCNE_MKDIR : SHCNE_CREATE, path, std::u16string());
        } else if (e.mask & IN_MODIFY) {
            once(SHCNE_UPDATEITEM, path);
        } else if (e.mask & IN_ATTRIB) {
            once(SHCNE_ATTRIBUTES, path);
        }
    }
    return out;
}

PIDLIST_ABSOLUTE ListOf(const std::u16string& path) {
    return path.empty() ? nullptr : SHSimpleIDListFromPath(path.c_str());
}

void WatcherLoop() {
    State& s = S();
    for (;;) {
        std::vector<std::shared_ptr<Registration>> watched;
        std::vector<pollfd> fds{{s.wake, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(s.lock);
            for (auto& [id, r] : s.registrations) {
                if (r->fd < 0) continue;
                watched.push_back(r);
                fds.push_back({r->fd, POLLIN, 0});
            }
        }
        int n = poll(fds.data(), fds.size(), -1);
        if (n < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t ignored = read(s.wake, &count, sizeof count);
            (void)ignored;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            Registration& r = *watched[i - 1];
            std::vector<Change> changes = Drain(r);
            // The lists are made outside the lock; the events field never
            // changes after registration.
            std::vector<std::pair<LONG, ListPair>> made(changes.size());
            for (size_t c = 0; c < changes.size(); ++c) {
                made[c].first = changes[c].event;
                if ((r.events & changes[c].event) == 0) continue;
                made[c].second.items[0] = ListOf(changes[c].first);
                made[c].second.items[1] = ListOf(changes[c].second);
            }
            std::lock_guard<std::mutex> guard(s.lock);
            for (auto& [event, lists] : made) {
                PostLocked(s, r, event, lists.items[0], lists.items[1]);
                lists.items[0] = lists.items[1] = nullptr;
            }
        }
    }
}

// Starts the watcher once; false with the last error when it cannot run.
bool EnsureWatcher() {
    static std::mutex startLock;
    std::lock_guard<std::mutex> guard(startLock);
    State& s = S();
    if (s.wake >= 0) return true;
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    s.wake = wake;
    try {
        std::thread(WatcherLoop).detach();
    } catch (...) {
        s.wake = -1;
        close(wake);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

// Between tests: no registration or notification of one test reaches the
// next.
void ResetRegistrations() {
    State& s = S();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto& [id, r] : s.registrations) EndLocked(s, *r);
        s.registrations.clear();
        s.notifications.clear();
        s.retired.clear();
    }
    Wake();
}

// The full Windows path of a list or of a wide path, per SHChangeNotify's
// item type; empty when it has none.
std::u16string ItemPath(UINT type, LPCVOID item) {
    if (!item) return std::u16string();
    if (type == SHCNF_IDLIST) {
        char16_t path[MAX_PATH] = {};
        if (!SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(item), path)) return {};
        return path;
    }
    std::u16string full;
    if (!FullWindowsPath(static_cast<const char16_t*>(item), &full)) return {};
    return full;
}

const bool g_registered = [] {
    AddResetHook(&ResetRegistrations);
    RegisterExport("shell32.dll", "#2", reinterpret_cast<void*>(&SHChangeNotifyRegister));
    RegisterExport("shell32.dll", "#4", reinterpret_cast<void*>(&SHChangeNotifyDeregister));
    RegisterExport("shell32.dll", "SHChangeNotification_Lock",
                   reinterpret_cast<void*>(&SHChangeNotification_Lock));
    RegisterExport("shell32.dll", "SHChangeNotification_Unlock",
                   reinterpret_cast<void*>(&SHChangeNotification_Unlock));
    RegisterExport("shell32.dll", "SHChangeNotify", reinterpret_cast<void*>(&SHChangeNotify));
    return true;
}();

}  // namespace
}  // namespace winsys

using namespace winsys;

ULONG WINAPI SHChangeNotifyRegister(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
                                    const SHChangeNotifyEntry* pshcne) {
    WINSYS_FAIL_POINT("SHChangeNotifyRegister", 0);
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (cEntries < 1 || !pshcne || wMsg < WM_USER) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto r = std::make_shared<Registration>();
    r->hwnd = hwnd;
    r->sources = fSources;
    r->events = fEvents;
    r->msg = wMsg;
    const bool interrupt = (fSources & SHCNRF_InterruptLevel) != 0;
    std::vector<MappedPath> folders;
    for (int i = 0; i < cEntries; ++i) {
        char16_t path[MAX_PATH] = {};
        if (!pshcne[i].pidl || !SHGetPathFromIDListW(pshcne[i].pidl, path) || path[0] == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        MappedPath m;
        std::u16string windows = path;
        if (interrupt) {
            if (!MapPath(path, &m)) return 0;
            if (!m.exists || !m.isDirectory) {
                SetLastError(!m.exists
                                 ? (m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND)
                                 : ERROR_DIRECTORY);
                return 0;
            }
            windows = m.windowsPath;
            folders.push_back(m);
        }
        r->entries.push_back({Upper(windows), pshcne[i].fRecursive != FALSE});
    }
    if (interrupt) {
        if (!EnsureWatcher()) return 0;
        r->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (r->fd < 0) {
            SetLastError(Win32FromErrno(errno));
            return 0;
        }
        for (size_t i = 0; i < folders.size(); ++i) {
            const bool recursive = r->entries[i].recursive;
            if (!AddWatch(*r, folders[i].hostPath, folders[i].windowsPath, recursive, true)) {
                SetLastError(Win32FromErrno(errno));
                return 0;
            }
            if (recursive) AddBelow(*r, folders[i].hostPath, folders[i].windowsPath);
        }
    }
    ULONG id = 0;
    {
        State& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        id = s.nextId++;
        if (s.nextId == 0) s.nextId = 1;
        r->id = id;
        s.registrations[id] = std::move(r);
    }
    if (interrupt) Wake();
    return id;
}

BOOL WINAPI SHChangeNotifyDeregister(ULONG ulID) {
    State& s = S();
    std::shared_ptr<Registration> r;  // released after the lock
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.registrations.find(ulID);
        if (it == s.registrations.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        r = it->second;
        EndLocked(s, *r);
        s.registrations.erase(it);
    }
    if (r->fd >= 0) Wake();
    return TRUE;
}

HANDLE WINAPI SHChangeNotification_Lock(HANDLE hChange, DWORD dwProcId, PIDLIST_ABSOLUTE** pppidl,
                                        LONG* plEvent) {
    if (pppidl) *pppidl = nullptr;
    if (plEvent) *plEvent = 0;
    if (dwProcId != GetCurrentProcessId()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.notifications.find(reinterpret_cast<uintptr_t>(hChange));
    if (it == s.notifications.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    it->second->locked = true;
    if (pppidl) *pppidl = it->second->lists.items;
    if (plEvent) *plEvent = it->second->event;
    return hChange;
}

BOOL WINAPI SHChangeNotification_Unlock(HANDLE hLock) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.notifications.find(reinterpret_cast<uintptr_t>(hLock));
    if (it == s.notifications.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s.notifications.erase(it);
    return TRUE;
}

void WINAPI SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2) {
    const UINT type = uFlags & 0xFFu;
    if (type != SHCNF_IDLIST && type != SHCNF_PATHW) return;
    const LONG event = wEventId & SHCNE_ALLEVENTS;
    std::u16string first = ItemPath(type, dwItem1);
    std::u16string second = ItemPath(type, dwItem2);
    if (first.empty() && second.empty()) return;
    auto list = [type](LPCVOID item, const std::u16string& path) -> PIDLIST_ABSOLUTE {
        if (path.empty()) return nullptr;
        if (type == SHCNF_IDLIST) return ILClone(static_cast<PCUIDLIST_RELATIVE>(item));
        return SHSimpleIDListFromPath(path.c_str());
    };
    ListPair lists;
    lists.items[0] = list(dwItem1, first);
    lists.items[1] = list(dwItem2, second);
    if (!lists.items[0]) {  // a second item alone stands first
        lists.items[0] = lists.items[1];
        lists.items[1] = nullptr;
    }
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& [id, r] : s.registrations) {
        if (!(r->sources & SHCNRF_ShellLevel) || (r->events & event) == 0) continue;
        if (!Covers(*r, first) && !Covers(*r, second)) continue;
        PostLocked(s, *r, event, ILClone(lists.items[0]), ILClone(lists.items[1]));
    }
}
