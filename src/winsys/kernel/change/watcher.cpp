// The process's one inotify instance and the thread that reads it.
//
// A table maps each watch descriptor to its subscribers. Adding and
// removing a watch and changing the table happen together under one lock,
// so a descriptor is never removed from the kernel while a subscriber that
// just got it is being added. The watcher reads everything waiting, sorts
// the events per subscriber under the lock and calls the subscribers
// without it.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "internal/files.h"
#include "internal/inotify.h"

namespace winsys {

const uint32_t kInotifyMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                              IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                              IN_EXCL_UNLINK | IN_ONLYDIR;

namespace {

struct Subscriber {
    const InotifyClient* key;
    std::weak_ptr<InotifyClient> ref;
};

struct Watcher {
    std::mutex lock;  // guards the fields; never held while a subscriber is called
    int fd = -1;      // set once, with the thread
    std::map<int, std::vector<Subscriber>> watches;
};

Watcher& W() {
    static Watcher* watcher = new Watcher;  // lives to the end of the process
    return *watcher;
}

void ReadAll(int fd, std::vector<InotifyEvent>* out) {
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

struct Batch {
    std::shared_ptr<InotifyClient> client;
    std::vector<InotifyEvent> events;
};

// Sorts the events per subscriber (under the lock). A descriptor's
// IN_IGNORED goes to all its subscribers and ends the descriptor; an
// overflow reaches every subscriber.
std::vector<Batch> Sort(Watcher& w, const std::vector<InotifyEvent>& raw, bool* overflow) {
    std::vector<Batch> batches;
    std::map<const InotifyClient*, size_t> index;
    auto batchOf = [&](const Subscriber& s) -> Batch* {
        auto at = index.find(s.key);
        if (at != index.end()) return &batches[at->second];
        auto client = s.ref.lock();
        if (!client) return nullptr;  // going: its destructor lets go of its watches
        index.emplace(s.key, batches.size());
        batches.push_back({std::move(client), {}});
        return &batches.back();
    };
    *overflow = false;
    std::lock_guard<std::mutex> guard(w.lock);
    for (const InotifyEvent& e : raw) {
        if (e.mask & IN_Q_OVERFLOW) {
            *overflow = true;
            continue;
        }
        auto it = w.watches.find(e.wd);
        if (it == w.watches.end()) continue;
        for (const Subscriber& s : it->second)
            if (Batch* b = batchOf(s)) b->events.push_back(e);
        if (e.mask & IN_IGNORED) w.watches.erase(it);
    }
    if (*overflow)
        for (auto& [wd, subscribers] : w.watches)
            for (const Subscriber& s : subscribers) batchOf(s);
    return batches;
}

void WatcherLoop(int fd) {
    Watcher& w = W();
    std::vector<InotifyEvent> raw;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) <= 0) continue;
        raw.clear();
        ReadAll(fd, &raw);
        // The two halves of a rename are queued together; should a read end
        // between them, the second is a moment away.
        if (!raw.empty() && (raw.back().mask & IN_MOVED_FROM)) {
            pollfd more{fd, POLLIN, 0};
            if (poll(&more, 1, 20) > 0) ReadAll(fd, &raw);
        }
        bool overflow = false;
        std::vector<Batch> batches = Sort(w, raw, &overflow);
        for (Batch& b : batches) b.client->OnInotifyEvents(b.events, overflow);
        // The last references of subscribers that went meanwhile go here,
        // with no lock held.
    }
}

}  // namespace

bool InotifyStart() {
    Watcher& w = W();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.fd >= 0) return true;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    try {
        std::thread(WatcherLoop, fd).detach();
    } catch (...) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    w.fd = fd;
    return true;
}

int InotifyAddWatch(InotifyClient* client, const std::string& host, uint32_t flags) {
    Watcher& w = W();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.fd < 0) {
        errno = EBADF;
        return -1;
    }
    int wd = inotify_add_watch(w.fd, host.c_str(), kInotifyMask | (flags & IN_DONT_FOLLOW));
    if (wd < 0) return -1;
    std::vector<Subscriber>& subscribers = w.watches[wd];
    for (const Subscriber& s : subscribers)
        if (s.key == client) return wd;
    subscribers.push_back({client, client->weak_from_this()});
    return wd;
}

void InotifyRemoveWatch(const InotifyClient* client, int wd) {
    Watcher& w = W();
    std::lock_guard<std::mutex> guard(w.lock);
    auto it = w.watches.find(wd);
    if (it == w.watches.end()) return;
    auto& subscribers = it->second;
    subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                     [client](const Subscriber& s) { return s.key == client; }),
                      subscribers.end());
    if (!subscribers.empty()) return;
    int saved = errno;
    inotify_rm_watch(w.fd, wd);  // EINVAL when the kernel dropped it already
    errno = saved;
    w.watches.erase(it);
}

}  // namespace winsys
