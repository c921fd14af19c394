// The one inotify instance of the process, shared by the areas that watch
// folders (change handles and shell change notification).
//
// inotify limits the instances of a user (all of the user's processes
// together), so the stand-in opens one, on first use, and keeps it for the
// process. One watcher thread reads it and hands each subscriber the events
// of its watch descriptors.
//
// The kernel gives the same watch descriptor for every watch of one inode,
// and a new inotify_add_watch replaces the mask of an existing one; so every
// watch is added with one fixed mask (kInotifyMask, the union the areas need),
// each subscriber filters what it was asked for, and a watch descriptor is
// removed only when its last subscriber lets go of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace winsys {

// What every watch reports.
extern const uint32_t kInotifyMask;

// One event as read.
struct InotifyEvent {
    int wd = -1;
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string name;  // empty for an event of the watched folder itself
};

// A subscriber of watch descriptors; it must be owned by a shared_ptr (the
// watcher holds it weakly: a subscriber that has gone gets nothing). The
// watcher thread calls it with no lock of the watcher held, so it may add
// and remove watches from there.
class InotifyClient : public std::enable_shared_from_this<InotifyClient> {
public:
    virtual ~InotifyClient() = default;
    // The events of one read that belong to this subscriber's watch
    // descriptors, in the order read. A descriptor whose IN_IGNORED is among
    // them is no longer this subscriber's (the kernel dropped the watch: the
    // folder went away or its file system was unmounted). `overflow`: the
    // kernel's queue overflowed and events of every watch were lost.
    virtual void OnInotifyEvents(const std::vector<InotifyEvent>& events, bool overflow) = 0;
};

// Opens the instance and starts the watcher once; false with the last
// error when they cannot be had (a later call tries again).
bool InotifyStart();

// Watches the folder at `host` for `client` (after InotifyStart). `flags`
// may add IN_DONT_FOLLOW. Returns the watch descriptor, or -1 with errno
// set. Subscribing twice to one descriptor is one subscription.
int InotifyAddWatch(InotifyClient* client, const std::string& host, uint32_t flags = 0);

// Ends `client`'s subscription of `wd`; the watch itself is removed with
// its last subscriber. Safe from the destructor of the client, and for a
// descriptor the kernel already dropped.
void InotifyRemoveWatch(const InotifyClient* client, int wd);

}  // namespace winsys
