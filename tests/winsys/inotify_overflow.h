// Makes the process's inotify queue overflow, for tests of what change
// watching does when the kernel loses events.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/handles.h"

namespace winsys_test {

// The kernel's queue length per inotify instance (0 when unknown).
inline int InotifyQueueLimit() {
    int limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    return limit;
}

// Whether OverflowInotifyQueue can fill the queue in a test's time.
inline bool InotifyQueueCanOverflow() {
    const int limit = InotifyQueueLimit();
    return limit > 0 && limit <= 1000000;
}

// Holds the dispatcher lock, so the watcher thread stalls on handing a
// change to a change handle (one must be watching the folder of the two
// host files for attribute changes), and touches the two files more often
// than the kernel queues events, so the events of every watch are lost.
// `whileLost` runs with the queue full, the dispatcher lock held: it may
// only use host calls.
inline void OverflowInotifyQueue(const std::string& hostFile, const std::string& otherHostFile,
                                 const std::function<void()>& whileLost = nullptr) {
    const int limit = InotifyQueueLimit();
    std::lock_guard<std::mutex> guard(winsys::DispatcherLock());
    utimensat(AT_FDCWD, hostFile.c_str(), nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < limit + 100; ++i)  // alternating, so the kernel merges none
        utimensat(AT_FDCWD, (i % 2 ? hostFile : otherHostFile).c_str(), nullptr, 0);
    if (whileLost) whileLost();
}

}  // namespace winsys_test
