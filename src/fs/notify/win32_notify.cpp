// The change-notification service behind EnableNotification and
// RenewNotification of the Windows directories.
//
// Watched directories live in buckets of 63; each bucket with armed items
// runs one worker that waits on their change handles and on the bucket's
// wake event (64 handles at most). The worker holds its bucket lock (a
// semaphore, so that one thread may take it and another release it) at all
// times except while it hands the lock to a pausing thread and while a
// sink's callback runs. Every other change of a bucket pauses the worker
// first. Lock order: the process-wide lock, then a bucket lock.
//
// An item keeps a directory of its own, opened from the registering one on
// the registering thread. The worker opens the delivered directories from
// that copy, under its bucket lock, so it never reads or writes the state
// (last error, cookie, token) of the registering directory, which its owner
// goes on using on its own thread. A directory's own cookie is read and
// written only under the process-wide lock, together with the registration
// it names, so a sink may give up its owner's registration from the worker
// while the owner's thread registers or renews; a give-up on a worker leaves
// the directory's error slot alone, as that belongs to the owner's thread.
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/assert.h"
#include "core/sync.h"
#include "fs/change_notification.h"
#include "fs/windows_dir.h"
#include "winsys/change.h"
#include "winsys/crt.h"
#include "winsys/sync.h"

namespace {

constexpr unsigned ITEMS_PER_BUCKET = 63;
const HANDLE kClosedHandle = INVALID_HANDLE_VALUE;

struct NotifyItem {
    bool Active = false;
    HANDLE Handle = nullptr;
    win32_dir* Dir = nullptr;  // the item's own copy, freed with the item
    change_sink* Notify = nullptr;
    std::uint32_t Refs = 0;
};

struct NotifyBucket;
unsigned WINAPI NotifyWorker(void* argument);

Common::RecursiveLock g_lock;
thread_local bool t_onWorker = false;
NotifyBucket* g_head = nullptr;
unsigned TotalItemCount = 0;

struct NotifyBucket {
    explicit NotifyBucket(std::uint32_t base) : Base(base) {}

    NotifyBucket* Next = nullptr;
    const std::uint32_t Base;  // the cookie of slot 0
    unsigned ItemCount = 0;
    unsigned ActiveCount = 0;
    NotifyItem Items[ITEMS_PER_BUCKET];
    Semaphore Lock{1};
    HANDLE Wake = nullptr;
    HANDLE Thread = nullptr;
    DWORD ThreadId = 0;
    bool Stop = false;

    bool OnWorker() const { return Thread && GetCurrentThreadId() == ThreadId; }

    void PauseWorker() {
        if (!Thread || OnWorker()) return;
        SetEvent(Wake);
        Lock.Wait();
        ResetEvent(Wake);
    }

    void ResumeWorker() {
        if (Thread) {
            if (!OnWorker()) Lock.Signal();
            return;
        }
        if (ActiveCount == 0) return;
        if (!Wake) {
            Wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (!Wake) return;  // no worker; the next change of the bucket tries again
        }
        unsigned id = 0;
        auto thread = _beginthreadex(nullptr, 0, &NotifyWorker, this, 0, &id);
        if (thread == 0) return;
        Thread = reinterpret_cast<HANDLE>(thread);
        ThreadId = id;
    }

    unsigned AddItem(HANDLE handle, win32_dir* dir, change_sink* sink) {
        COMMON_ASSERT_TEXT(handle != nullptr, "Handle != 0");
        COMMON_ASSERT_TEXT(dir != nullptr, "Dir != 0");
        COMMON_ASSERT_TEXT(sink != nullptr, "Notify != 0");
        COMMON_ASSERT(ItemCount < ITEMS_PER_BUCKET);
        unsigned index = 0;
        while (index < ITEMS_PER_BUCKET && Items[index].Handle) ++index;
        if (index == ITEMS_PER_BUCKET) {
            COMMON_ASSERT_TEXT(false, "false");
            return index;
        }
        PauseWorker();
        sink->AddRef();
        NotifyItem& item = Items[index];
        item.Dir = dir;
        item.Notify = sink;
        item.Handle = handle;
        item.Active = true;
        item.Refs = 1;
        ++ItemCount;
        ++TotalItemCount;
        ++ActiveCount;
        ResumeWorker();
        return index;
    }

    // `dir` replaces the item's copy; null keeps the copy it has.
    bool ReplaceSink(unsigned index, std::unique_ptr<win32_dir> dir, change_sink* sink) {
        NotifyItem& item = Items[index];
        if (!item.Handle) return false;
        COMMON_ASSERT(ItemCount != 0);
        COMMON_ASSERT(TotalItemCount != 0);
        // The worker reads an item's sink and directory under its bucket
        // lock; pausing it keeps it from using the ones released here. The
        // item's armed flag is the worker's to clear, so it is no guide.
        PauseWorker();
        sink->AddRef();
        if (dir) {
            win32_dir* previous = item.Dir;
            item.Dir = dir.release();
            dir.reset(previous);
        }
        change_sink* old = item.Notify;
        item.Notify = sink;
        old->Release();
        ResumeWorker();
        return true;
    }

    // Drops one use of an item; the last frees its slot. Returns whether
    // uses remain.
    bool Unref(NotifyItem& item) {
        if (--item.Refs != 0) return true;
        item.Notify->Release();
        item.Notify = nullptr;
        delete item.Dir;  // a copy without a cookie: it gives up nothing
        item.Dir = nullptr;
        item.Handle = nullptr;
        --ItemCount;
        --TotalItemCount;
        return false;
    }

    void RemoveItem(unsigned index) {
        NotifyItem& item = Items[index];
        if (!item.Handle) return;
        // Paused even when the item looks disarmed: the worker may be just
        // taking the item it has disarmed, under its bucket lock.
        PauseWorker();
        if (item.Active) {
            item.Active = false;
            COMMON_ASSERT(ActiveCount != 0);
            --ActiveCount;
        }
        if (item.Handle != kClosedHandle) FindCloseChangeNotification(item.Handle);
        if (Unref(item)) item.Handle = kClosedHandle;  // a delivered directory still uses it
        ResumeWorker();
    }

    void Rearm(unsigned index) {
        NotifyItem& item = Items[index];
        if (!item.Handle || item.Handle == kClosedHandle) return;
        // Whether the item is armed is the worker's to say: it disarms an
        // item it delivers under the bucket lock alone.
        PauseWorker();
        if (!item.Active) {
            item.Active = true;
            ++ActiveCount;
            FindNextChangeNotification(item.Handle);
        }
        ResumeWorker();
    }

    // Frees the bucket, or has its worker free it.
    void Destroy() {
        COMMON_ASSERT(ActiveCount == 0);
        COMMON_ASSERT(ItemCount == 0);
        if (!Thread) {
            if (Wake) CloseHandle(Wake);
            delete this;
            return;
        }
        bool onWorker = OnWorker();
        if (!onWorker) PauseWorker();
        HANDLE thread = Thread;
        Thread = nullptr;
        Stop = true;
        if (!onWorker) {
            Lock.Signal();
            WaitForSingleObject(thread, INFINITE);
        }
        CloseHandle(thread);
    }

    // Tells the sinks of `indices` that their changes could not be
    // delivered. Called on the worker with the bucket lock held; returns
    // with it held again. The items' uses keep them (and the bucket) alive
    // while no lock is held.
    void ReportFailures(const std::vector<unsigned>& indices) {
        std::vector<change_sink*> sinks;
        for (unsigned i : indices) {
            ++Items[i].Refs;
            Items[i].Notify->AddRef();
            sinks.push_back(Items[i].Notify);
        }
        Lock.Signal();
        for (change_sink* sink : sinks) {
            sink->OnChange(nullptr);
            sink->Release();
        }
        // The bucket lock comes back behind the global one, as everywhere.
        Common::RecursiveLockGuard global(g_lock);
        Lock.Wait();
        for (unsigned i : indices) Unref(Items[i]);
        if (TotalItemCount == 0) DestroyAll();
    }

    void Deliver(unsigned index);
    static void DestroyAll();
};

void NotifyBucket::DestroyAll() {
    while (g_head) {
        NotifyBucket* bucket = g_head;
        g_head = bucket->Next;
        bucket->Destroy();
    }
}

void NotifyBucket::Deliver(unsigned index) {
    NotifyItem& item = Items[index];
    COMMON_ASSERT_TEXT(item.Active, "hmap[result]->Active");
    item.Active = false;
    --ActiveCount;
    win32_dir* dir = item.Dir;
    change_sink* sink = item.Notify;
    std::uint32_t cookie = Base + index;
    win32_dir* fresh = dir->OpenWin32Dir(u".");
    if (!fresh) {
        ReportFailures({index});
        return;
    }
    sink->AddRef();
    ++item.Refs;
    SetNotificationCookie(fresh, cookie);
    Lock.Signal();
    sink->OnChange(fresh);
    sink->Release();
    Common::RecursiveLockGuard global(g_lock);
    Lock.Wait();
    if (fresh->NotificationCookie() == cookie && item.Refs > 1) {
        --item.Refs;
        SetNotificationCookie(fresh, 0);
    }
    delete fresh;  // still holding the cookie, it gives up the registration
}

unsigned WINAPI NotifyWorker(void* argument) {
    auto* self = static_cast<NotifyBucket*>(argument);
    t_onWorker = true;
    self->Lock.Wait();
    while (!self->Stop) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        unsigned slots[MAXIMUM_WAIT_OBJECTS];
        DWORD n = 0;
        handles[0] = self->Wake;
        for (unsigned i = 0; i < ITEMS_PER_BUCKET; ++i) {
            if (!self->Items[i].Active) continue;
            ++n;
            handles[n] = self->Items[i].Handle;
            slots[n] = i;
        }
        COMMON_ASSERT_TEXT(n == self->ActiveCount, "n == self.ActiveCount");
        DWORD result = WaitForMultipleObjects(n + 1, handles, FALSE, INFINITE);
        if (result >= WAIT_OBJECT_0 + 1 && result <= WAIT_OBJECT_0 + n) {
            self->Deliver(slots[result - WAIT_OBJECT_0]);
            continue;
        }
        if (result == WAIT_FAILED && n != 0) {
            // Waiting again on the same list would fail again at once: stop
            // watching these items and tell their sinks; renewing one arms
            // it again.
            std::vector<unsigned> failed;
            for (DWORD k = 1; k <= n; ++k) {
                self->Items[slots[k]].Active = false;
                --self->ActiveCount;
                failed.push_back(slots[k]);
            }
            self->ReportFailures(failed);
            continue;
        }
        // A wake-up: let the pausing thread have the bucket.
        self->Lock.Signal();
        if (result == WAIT_FAILED)  // even the wake event failed: do not spin
            Sleep(20);
        else
            std::this_thread::yield();
        self->Lock.Wait();
    }
    COMMON_ASSERT_TEXT(self->Thread == nullptr, "Thread == 0");
    if (self->Wake) CloseHandle(self->Wake);
    delete self;
    return 0;
}

// The bucket of `cookie` and the slot in it, or null.
NotifyBucket* FindBucket(std::uint32_t cookie, unsigned* index) {
    if (cookie == 0) return nullptr;
    std::uint32_t at = cookie - 1;
    NotifyBucket* bucket = g_head;
    while (bucket && at >= ITEMS_PER_BUCKET) {
        at -= ITEMS_PER_BUCKET;
        bucket = bucket->Next;
    }
    *index = at;
    return bucket;
}

void CloseIfGiven(HANDLE handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) FindCloseChangeNotification(handle);
}

}  // namespace

std::uint32_t GetNotificationCookie(win32_dir* dir) {
    return dir->NotificationCookie();
}

void SetNotificationCookie(win32_dir* dir, std::uint32_t cookie) {
    dir->m_cookie.store(cookie, std::memory_order_release);
}

std::uint32_t SetChangeNotification(std::uint32_t cookie, HANDLE handle, win32_dir* dir,
                                    change_sink* sink) {
    Common::RecursiveLockGuard guard(g_lock);
    if (cookie == 0) {
        if (!handle || !dir || !sink) {
            CloseIfGiven(handle);
            return 0;
        }
        std::unique_ptr<win32_dir> copy(dir->OpenWin32Dir(u"."));
        if (!copy) {
            CloseIfGiven(handle);
            return 0;
        }
        std::uint32_t base = 1;
        NotifyBucket** link = &g_head;
        while (*link && (*link)->ItemCount == ITEMS_PER_BUCKET) {
            base += ITEMS_PER_BUCKET;
            link = &(*link)->Next;
        }
        if (!*link) {
            *link = new (std::nothrow) NotifyBucket(base);
            if (!*link) {
                CloseIfGiven(handle);
                return 0;
            }
        }
        unsigned index = (*link)->AddItem(handle, copy.get(), sink);
        if (index >= ITEMS_PER_BUCKET) {
            CloseIfGiven(handle);
            return 0;
        }
        copy.release();  // the item's now
        return base + index;
    }
    unsigned index = 0;
    NotifyBucket* bucket = FindBucket(cookie, &index);
    if (!bucket) {
        CloseIfGiven(handle);
        return 0;
    }
    if (!handle && dir && sink) {
        // Copied only for a held registration; when no copy can be made the
        // registration keeps the one it has, of the same folder.
        std::unique_ptr<win32_dir> copy;
        if (bucket->Items[index].Handle) copy.reset(dir->OpenWin32Dir(u"."));
        return bucket->ReplaceSink(index, std::move(copy), sink) ? cookie : 0;
    }
    CloseIfGiven(handle);
    bucket->RemoveItem(index);
    if (TotalItemCount == 0) NotifyBucket::DestroyAll();
    return 0;
}

void RenewChangeNotification(std::uint32_t cookie) {
    Common::RecursiveLockGuard guard(g_lock);
    unsigned index = 0;
    NotifyBucket* bucket = FindBucket(cookie, &index);
    if (bucket) bucket->Rearm(index);
}

std::uint32_t RegisterChangeNotification(win32_dir* dir, change_sink* sink, bool& noHandle) {
    noHandle = false;
    Common::RecursiveLockGuard guard(g_lock);
    std::uint32_t cookie = dir->m_cookie.load(std::memory_order_relaxed);
    if (cookie) {
        cookie = SetChangeNotification(cookie, nullptr, dir, sink);
    } else {
        // Opened under the lock: no sink runs under it, and the handle
        // layer never calls back into this service.
        HANDLE handle = dir->OpenNotification();
        if (!handle) {
            noHandle = true;
            return 0;
        }
        cookie = SetChangeNotification(0, handle, dir, sink);
    }
    dir->m_cookie.store(cookie, std::memory_order_release);
    return cookie;
}

void GiveUpChangeNotification(win32_dir* dir) {
    Common::RecursiveLockGuard guard(g_lock);
    const std::uint32_t cookie = dir->m_cookie.load(std::memory_order_relaxed);
    if (cookie == 0) return;
    dir->m_cookie.store(SetChangeNotification(cookie, nullptr, nullptr, nullptr),
                        std::memory_order_release);
}

void RenewDirChangeNotification(win32_dir* dir) {
    Common::RecursiveLockGuard guard(g_lock);
    RenewChangeNotification(dir->m_cookie.load(std::memory_order_relaxed));
}

bool OnChangeNotificationThread() {
    return t_onWorker;
}
