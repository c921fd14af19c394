// Shell change notification: windows registered for the changes of
// file-system folders, reported from inotify (interrupt level) and from
// SHChangeNotify calls of this process (shell level), and delivered as
// posted messages.
//
// An interrupt-level registration subscribes to the process's one inotify
// instance (internal/inotify.h) for the watch descriptors of its folders;
// the watcher thread hands it their events. The folders of a registration
// are guarded by its own lock (taken while it is set up and while the
// watcher hands it events); everything else is guarded by one lock.
// Messages are posted under that lock (the window area never calls back
// into this file), so no message of a registration is posted after its
// deregistration returned.
#include <sys/inotify.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/files.h"
#include "internal/hooks.h"
#include "internal/inotify.h"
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

struct Change {
    LONG event;
    std::u16string first;
    std::u16string second;
};

struct Registration : InotifyClient {
    Registration() = default;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() override {
        for (const auto& [wd, folder] : folders) InotifyRemoveWatch(this, wd);
    }
    void OnInotifyEvents(const std::vector<InotifyEvent>& events, bool overflow) override;

    ULONG id = 0;
    HWND hwnd = nullptr;
    int sources = 0;
    LONG events = 0;
    UINT msg = 0;
    std::vector<Entry> entries;
    // Guarded by the lock.
    bool live = true;
    std::deque<std::unique_ptr<ListPair>> posted;  // old delivery, newest last
    // Interrupt level: the folders of its watch descriptors.
    std::mutex watchLock;  // guards folders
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
    int wd = InotifyAddWatch(&r, host, root ? 0 : IN_DONT_FOLLOW);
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
            InotifyRemoveWatch(&r, it->first);
            it = r.folders.erase(it);
        } else {
            ++it;
        }
    }
}

// Turns the events of the registration's watch descriptors into shell
// events (under its watch lock). When events were lost, each entry's folder
// is reported as updated, and the folders made meanwhile in a recursive
// entry are watched from now on.
std::vector<Change> Drain(Registration& r, const std::vector<InotifyEvent>& raw, bool overflow) {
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
        const InotifyEvent& e = raw[i];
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
                InotifyRemoveWatch(&r, e.wd);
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
            const InotifyEvent* to = i + 1 < raw.size() ? &raw[i + 1] : nullptr;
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
    if (overflow) {
        std::vector<Folder> roots;  // a copy: watching more changes the map
        for (const auto& [wd, folder] : r.folders)
            if (folder.root) roots.push_back(folder);
        for (const Folder& f : roots) {
            add(SHCNE_UPDATEDIR, f.windows, std::u16string());
            if (f.recursive) AddBelow(r, f.host, f.windows);
        }
    }
    return out;
}

PIDLIST_ABSOLUTE ListOf(const std::u16string& path) {
    return path.empty() ? nullptr : SHSimpleIDListFromPath(path.c_str());
}

void Registration::OnInotifyEvents(const std::vector<InotifyEvent>& events, bool overflow) {
    std::vector<Change> changes;
    {
        std::lock_guard<std::mutex> guard(watchLock);
        changes = Drain(*this, events, overflow);
    }
    // The lists are made outside the lock; the events field never changes
    // after registration.
    std::vector<std::pair<LONG, ListPair>> made(changes.size());
    for (size_t c = 0; c < changes.size(); ++c) {
        made[c].first = changes[c].event;
        if ((this->events & changes[c].event) == 0) continue;
        made[c].second.items[0] = ListOf(changes[c].first);
        made[c].second.items[1] = ListOf(changes[c].second);
    }
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& [event, lists] : made) {
        PostLocked(s, *this, event, lists.items[0], lists.items[1]);
        lists.items[0] = lists.items[1] = nullptr;
    }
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
        if (!InotifyStart()) return 0;
        std::lock_guard<std::mutex> guard(r->watchLock);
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
