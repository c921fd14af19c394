// Events, semaphores and mutexes and their names; the waits on them are in
// waits.cpp.
//
// Unnamed objects live in this process. A named object lives in the
// machine's shared store (internal/machine_store.h), so every process of the
// machine sees it; each process holds one proxy per object it opened.
#include <algorithm>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "internal/clock.h"
#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/machine_store.h"
#include "internal/threads.h"
#include "sync/object_internals.h"
#include "sync/timed_waits.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

// --- Objects ----------------------------------------------------------------

class SemaphoreObject : public KernelObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : count(count), maximum(maximum) {}
    HandleKind Kind() const override { return HandleKind::Semaphore; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD) const override { return count > 0; }
    bool Acquire(DWORD) override {
        --count;
        return false;
    }

    LONG count;
    const LONG maximum;
};

class MutexObject : public KernelObject {
public:
    HandleKind Kind() const override { return HandleKind::Mutex; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD tid) const override { return owner == 0 || owner == tid; }
    bool Acquire(DWORD tid) override {
        if (owner == tid) {
            ++recursion;
            return false;
        }
        owner = tid;
        recursion = 1;
        auto self = std::static_pointer_cast<KernelObject>(shared_from_this());
        CurrentThreadObject()->ownedMutexes.push_back(self);
        bool wasAbandoned = abandoned;
        abandoned = false;
        return wasAbandoned;
    }

    DWORD owner = 0;
    DWORD recursion = 0;
    bool abandoned = false;
};

// Proxies alive in this process per object slot (under the objects lock):
// the process's reference to an object goes with its last proxy.
std::vector<std::uint32_t>& LocalProxies() {
    static auto* counts = new std::vector<std::uint32_t>(store::kObjects);
    return *counts;
}

// --- Names ------------------------------------------------------------------

struct Names {
    std::mutex lock;
    // This process's proxies by object slot.
    std::map<int, std::weak_ptr<NamedObject>> proxies;
};

Names& TheNames() {
    static auto* names = new Names;
    return *names;
}

// The name as the store keys it, or an error: ERROR_FILENAME_EXCED_RANGE
// for a name longer than MAX_PATH, ERROR_BAD_PATHNAME for a "\" after the
// namespace prefix. The session namespace is the only one, so "Local\x"
// is "x".
DWORD NormalName(LPCWSTR name, std::u16string* key) {
    std::u16string s(name);
    if (s.size() > store::kNameChars) return ERROR_FILENAME_EXCED_RANGE;
    if (s.rfind(u"Local\\", 0) == 0) s.erase(0, 6);
    std::size_t rest = s.rfind(u"Global\\", 0) == 0 ? 7 : 0;
    if (s.find(u'\\', rest) != std::u16string::npos) return ERROR_BAD_PATHNAME;
    *key = std::move(s);
    return ERROR_SUCCESS;
}

std::u16string Widen(LPCSTR name) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        char32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= (0x3F >> extra);
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// The name an ANSI form passes on to its wide form (null stays null).
class WideName {
public:
    explicit WideName(LPCSTR name) : null_(!name) {
        if (name) text_ = Widen(name);
    }
    LPCWSTR get() const { return null_ ? nullptr : text_.c_str(); }

private:
    bool null_;
    std::u16string text_;
};

DWORD InheritFlag(BOOL inherit) {
    return inherit ? HANDLE_FLAG_INHERIT : 0;
}
DWORD InheritFlag(LPSECURITY_ATTRIBUTES sa) {
    return InheritFlag(sa && sa->bInheritHandle);
}

// Under the objects lock: the live object slot named `key`, or -1. The
// processes holding it that have ended are reaped first, so an object whose
// holders are all gone is not found.
int FindSlotLocked(const std::u16string& key, int self) {
    store::Store& s = store::TheStore();
    for (int i = 0; i < store::kObjects; ++i) {
        const store::ObjectSlot& o = s.objects[i];
        if (o.state != store::kLive || o.nameLength != key.size() ||
            key.compare(0, key.size(), o.name, o.nameLength) != 0)
            continue;
        for (int p = 0; p < store::kProcesses; ++p)
            if (p != self && (o.refs[p / 64] >> (p % 64) & 1) && !store::SlotAlive(s.processes[p]))
                store::ReapProcessLocked(p);
        return o.state == store::kLive ? i : -1;
    }
    return -1;
}

// Under the names and objects locks: this process's proxy for slot
// `index` (made, taking a reference, when there is none).
std::shared_ptr<NamedObject> ProxyLocked(Names& n, int index, int self) {
    auto& weak = n.proxies[index];
    if (auto live = weak.lock()) return live;
    for (auto i = n.proxies.begin(); i != n.proxies.end();)  // drop dead proxies' entries
        i = i->second.expired() && i->first != index ? n.proxies.erase(i) : std::next(i);
    store::ObjectSlot& o = store::TheStore().objects[index];
    o.refs[self / 64] |= std::uint64_t{1} << (self % 64);
    ++LocalProxies()[index];
    const std::uint64_t generation =
        store::mutex_word::Generation(store::MutexWord(o).load(std::memory_order_relaxed));
    auto made =
        std::make_shared<NamedObject>(static_cast<HandleKind>(o.kind), index, self, generation);
    n.proxies[index] = made;
    return made;
}

// Makes a named object in the store (or opens the existing one of that
// name). Last error: ERROR_ALREADY_EXISTS for an existing object,
// ERROR_SUCCESS for a new one, ERROR_INVALID_HANDLE when the name belongs to
// an object of another kind. `init` fills a new slot (under the objects
// lock, with the dispatcher lock held, before the name is published) and
// may take the new object for the calling thread through the proxy.
template <class Init>
HANDLE CreateShared(const std::u16string& key, HandleKind kind, DWORD flags, Init init) {
    Names& n = TheNames();
    std::lock_guard<std::mutex> g(n.lock);
    std::lock_guard<std::mutex> d(DispatcherLock());
    store::ObjectsGuard og;
    store::Store& s = store::TheStore();
    int self = store::SelfSlotLocked();
    if (self < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    int index = FindSlotLocked(key, self);
    if (index >= 0) {
        if (s.objects[index].kind != static_cast<std::uint32_t>(kind)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HANDLE h = InsertHandle(ProxyLocked(n, index, self), flags);
        SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    for (int pass = 0; pass < 2 && index < 0; ++pass) {
        for (int i = 0; i < store::kObjects && index < 0; ++i)
            if (s.objects[i].state == store::kFree) index = i;
        if (index < 0) store::ReapDeadLocked();
    }
    if (index < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    store::ObjectSlot& o = s.objects[index];
    o.state = store::kMaking;
    o.kind = static_cast<std::uint32_t>(kind);
    for (auto& word : o.refs) word = 0;
    o.nameLength = static_cast<std::uint32_t>(key.size());
    std::copy(key.begin(), key.end(), o.name);
    o.name[key.size()] = 0;
    o.manual = o.signaled = 0;
    o.count = o.maximum = 0;
    // A new generation: handles of the slot's last object fail the
    // lock-free changes.
    auto word = store::MutexWord(o);
    namespace mw = store::mutex_word;
    word.store(
        mw::Free((mw::Generation(word.load(std::memory_order_relaxed)) + 1) % mw::kGenerations),
        std::memory_order_release);
    store::Recursion(o).store(0, std::memory_order_relaxed);
    for (auto& bits : o.waiting) bits = 0;
    auto proxy = ProxyLocked(n, index, self);
    init(o, *proxy);
    o.state = store::kLive;
    HANDLE h = InsertHandle(std::move(proxy), flags);
    SetLastError(ERROR_SUCCESS);
    return h;
}

// Makes an object (or opens the existing one of that name); see
// CreateShared. `make` makes an unnamed object, `init` a named one.
template <class Make, class Init>
HANDLE CreateNamed(LPCWSTR name, HandleKind kind, DWORD flags, Make make, Init init) {
    if (!name || !*name) {
        HANDLE h = InsertHandle(make(), flags);
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    std::u16string key;
    if (DWORD error = NormalName(name, &key); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return CreateShared(key, kind, flags, init);
}

// Opens the existing object of that name; ERROR_FILE_NOT_FOUND when there
// is none, ERROR_INVALID_HANDLE when it is of another kind.
HANDLE OpenNamed(LPCWSTR name, HandleKind kind, BOOL inherit) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string key;
    DWORD error = NormalName(name, &key);
    Names& n = TheNames();
    std::lock_guard<std::mutex> g(n.lock);
    store::ObjectsGuard og;
    int self = error == ERROR_SUCCESS ? store::SelfSlotLocked() : -1;
    if (error == ERROR_SUCCESS && self < 0) error = ERROR_NOT_ENOUGH_MEMORY;
    int index = error == ERROR_SUCCESS ? FindSlotLocked(key, self) : -1;
    if (error == ERROR_SUCCESS && index < 0) error = ERROR_FILE_NOT_FOUND;
    if (error == ERROR_SUCCESS &&
        store::TheStore().objects[index].kind != static_cast<std::uint32_t>(kind))
        error = ERROR_INVALID_HANDLE;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return InsertHandle(ProxyLocked(n, index, self), InheritFlag(inherit));
}

// The object of `h` when it is of `kind`, named or not (last error
// ERROR_INVALID_HANDLE when not).
std::shared_ptr<KernelObject> LookupKind(HANDLE h, HandleKind kind) {
    auto object = LookupHandle(h);
    if (!object || object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Drops `object` from the calling thread's owned mutexes. Compares without
// locking the weak references: a reference taken here could be the last
// one, and an object must not be destroyed under the store lock.
void ForgetOwned(KernelObject& object) {
    const std::shared_ptr<KernelObject> self = object.shared_from_this();
    auto& owned = CurrentThreadObject()->ownedMutexes;
    owned.erase(std::remove_if(owned.begin(), owned.end(),
                               [&](const std::weak_ptr<KernelObject>& w) {
                                   return w.expired() ||
                                          (!w.owner_before(self) && !self.owner_before(w));
                               }),
                owned.end());
}

DWORD SignalNamedLocked(NamedObject& named) {
    store::ObjectSlot& o = named.Slot();
    switch (named.Kind()) {
        case HandleKind::Event:
            o.signaled = 1;
            return ERROR_SUCCESS;
        case HandleKind::Semaphore:
            if (o.count >= o.maximum) return ERROR_TOO_MANY_POSTS;
            ++o.count;
            return ERROR_SUCCESS;
        default: {
            // Owned by this thread, the word changes only here or under
            // the lock.
            namespace mw = store::mutex_word;
            auto word = store::MutexWord(o);
            std::uint64_t w = word.load(std::memory_order_acquire);
            if ((w & mw::kOwner) != mw::Owner(named.process, GetCurrentThreadId()) ||
                mw::Generation(w) != named.generation)
                return ERROR_NOT_OWNER;
            if (store::Recursion(o).fetch_sub(1, std::memory_order_relaxed) == 1)
                word.store(store::WithWaitersFlag(o, mw::Free(mw::Generation(w))),
                           std::memory_order_release);
            return ERROR_SUCCESS;
        }
    }
}

// The owner's release of a named mutex with no lock: true when done, false
// when it has to be made under the locks (waiters to wake, not the owner,
// not a named mutex).
bool FastRelease(HANDLE h) {
    std::uint64_t packed = 0;
    if (!FastHandleWord(h, &packed)) return false;
    namespace mw = store::mutex_word;
    const FastMutex m = UnpackFast(packed);
    store::ObjectSlot& o = store::TheStore().objects[m.index];
    auto word = store::MutexWord(o);
    auto recursion = store::Recursion(o);
    const std::uint64_t mine = mw::Free(m.generation) | mw::Owner(m.process, CurrentThreadId());
    std::uint64_t w = word.load(std::memory_order_relaxed);
    if ((w & ~mw::kWaiters) != mine) return false;
    const std::uint32_t depth = recursion.load(std::memory_order_relaxed);
    if (depth > 1) {
        recursion.store(depth - 1, std::memory_order_relaxed);
        return true;
    }
    recursion.store(0, std::memory_order_relaxed);
    w = mine;
    if (word.compare_exchange_strong(w, mw::Free(m.generation), std::memory_order_release,
                                     std::memory_order_relaxed))
        return true;
    recursion.store(depth, std::memory_order_relaxed);
    return false;
}

// Changes the state of `object` with `change` under the lock its kind
// needs, then wakes its waiters. Returns `change`'s result.
template <class Change>
DWORD Signal(KernelObject& object, Change change) {
    DWORD result;
    if (NamedObject* named = AsNamed(object)) {
        {
            std::lock_guard<std::mutex> d(DispatcherLock());
            store::ObjectsGuard g;
            result = change(named);
        }
        if (result == ERROR_SUCCESS) store::Wake();
        return result;
    }
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        result = change(nullptr);
    }
    if (result == ERROR_SUCCESS) NotifyDispatcher();
    return result;
}

}  // namespace

NamedObject::~NamedObject() {
    store::ObjectsGuard g;
    if (--LocalProxies()[index] == 0 && store::TheStore().processes[process].pid != 0)
        store::DropReferenceLocked(index, process);
}

DWORD SignalLocked(KernelObject& object) {
    if (NamedObject* named = AsNamed(object)) return SignalNamedLocked(*named);
    switch (object.Kind()) {
        case HandleKind::Event:
            static_cast<EventObject&>(object).signaled = true;
            return ERROR_SUCCESS;
        case HandleKind::Semaphore: {
            auto& s = static_cast<SemaphoreObject&>(object);
            if (s.count >= s.maximum) return ERROR_TOO_MANY_POSTS;
            ++s.count;
            return ERROR_SUCCESS;
        }
        case HandleKind::Mutex: {
            auto& m = static_cast<MutexObject&>(object);
            DWORD tid = GetCurrentThreadId();
            if (m.owner != tid) return ERROR_NOT_OWNER;
            if (--m.recursion == 0) {
                m.owner = 0;
                ForgetOwned(object);
            }
            return ERROR_SUCCESS;
        }
        default:
            return ERROR_INVALID_HANDLE;
    }
}

void AbandonMutexesLocked(ThreadObject& thread) {
    for (auto& weak : thread.ownedMutexes) {
        auto object = weak.lock();
        if (!object || object->Kind() != HandleKind::Mutex) continue;
        auto& m = static_cast<MutexObject&>(*object);
        if (m.owner == thread.id) {
            m.owner = 0;
            m.recursion = 0;
            m.abandoned = true;
        }
    }
    thread.ownedMutexes.clear();
    if (!thread.ownedNamedMutex.load(std::memory_order_relaxed)) return;
    // The named mutexes the thread still owns are found by their words.
    bool named = false;
    {
        namespace mw = store::mutex_word;
        store::ObjectsGuard g;
        store::Store& s = store::TheStore();
        const int self = store::SelfSlotLocked();
        if (self < 0) return;
        const std::uint64_t owner = mw::Owner(self, thread.id);
        for (store::ObjectSlot& o : s.objects) {
            if (o.state != store::kLive || o.kind != static_cast<std::uint32_t>(HandleKind::Mutex))
                continue;
            auto word = store::MutexWord(o);
            std::uint64_t w = word.load(std::memory_order_acquire);
            // A terminated thread may still run its own lock-free release.
            while ((w & mw::kOwner) == owner) {
                std::uint64_t given =
                    store::WithWaitersFlag(o, mw::Free(mw::Generation(w)) | mw::kAbandoned);
                if (word.compare_exchange_weak(w, given, std::memory_order_acq_rel)) {
                    store::Recursion(o).store(0, std::memory_order_relaxed);
                    named = true;
                    break;
                }
            }
        }
    }
    if (named) store::Wake();
}

}  // namespace winsys

using namespace winsys;

// --- Events -------------------------------------------------------------------

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("CreateEventW", nullptr);
    return CreateNamed(
        lpName, HandleKind::Event, InheritFlag(lpEventAttributes),
        [&] {
            return std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
        },
        [&](store::ObjectSlot& o, NamedObject&) {
            o.manual = bManualReset != FALSE;
            o.signaled = bInitialState != FALSE;
        });
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName) {
    WINSYS_FAIL_POINT("CreateEventA", nullptr);
    return CreateEventW(lpEventAttributes, bManualReset, bInitialState, WideName(lpName).get());
}

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES lpEventAttributes, LPCWSTR lpName, DWORD dwFlags,
                             DWORD /*dwDesiredAccess*/) {
    WINSYS_FAIL_POINT("CreateEventExW", nullptr);
    if (dwFlags & ~(CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateEventW(lpEventAttributes, (dwFlags & CREATE_EVENT_MANUAL_RESET) != 0,
                        (dwFlags & CREATE_EVENT_INITIAL_SET) != 0, lpName);
}

HANDLE WINAPI OpenEventW(DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("OpenEventW", nullptr);
    return OpenNamed(lpName, HandleKind::Event, bInheritHandle);
}

HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return OpenEventW(dwDesiredAccess, bInheritHandle, WideName(lpName).get());
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    WINSYS_FAIL_POINT("SetEvent", FALSE);
    auto event = LookupKind(hEvent, HandleKind::Event);
    if (!event) return FALSE;
    Signal(*event, [&](NamedObject*) { return SignalLocked(*event); });
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    WINSYS_FAIL_POINT("ResetEvent", FALSE);
    auto event = LookupKind(hEvent, HandleKind::Event);
    if (!event) return FALSE;
    std::lock_guard<std::mutex> g(DispatcherLock());
    if (NamedObject* named = AsNamed(*event)) {
        store::ObjectsGuard og;
        named->Slot().signaled = 0;
    } else {
        static_cast<EventObject&>(*event).signaled = false;
    }
    return TRUE;
}

// Releases the threads waiting now (all of them for a manual-reset event,
// the first for an auto-reset one) and leaves the event reset.
BOOL WINAPI PulseEvent(HANDLE hEvent) {
    WINSYS_FAIL_POINT("PulseEvent", FALSE);
    auto event = LookupKind(hEvent, HandleKind::Event);
    if (!event) return FALSE;
    // A named event releases the waiters of this process only.
    NamedObject* named = AsNamed(*event);
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        std::optional<store::ObjectsGuard> storeLock;
        if (named) storeLock.emplace();
        auto& pulsed = named ? named->pulsed : static_cast<EventObject&>(*event).pulsed;
        const bool manual =
            named ? named->Slot().manual != 0 : static_cast<EventObject&>(*event).manual;
        bool released = false;
        for (WaitBlock* w : Waiters()) {
            const auto& objs = *w->objects;
            auto it = std::find(objs.begin(), objs.end(), event);
            if (it == objs.end()) continue;
            if (w->all && !std::all_of(objs.begin(), objs.end(), [&](const auto& o) {
                    return o == event || o->IsSignaled(w->tid);
                }))
                continue;
            pulsed.insert(w->tid);
            released = true;
            if (!manual) break;
        }
        (void)released;
        if (named)
            named->Slot().signaled = 0;
        else
            static_cast<EventObject&>(*event).signaled = false;
    }
    if (named) store::Wake();
    NotifyDispatcher();
    return TRUE;
}

// --- Semaphores -----------------------------------------------------------------

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("CreateSemaphoreW", nullptr);
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed(
        lpName, HandleKind::Semaphore, InheritFlag(lpSemaphoreAttributes),
        [&] { return std::make_shared<SemaphoreObject>(lInitialCount, lMaximumCount); },
        [&](store::ObjectSlot& o, NamedObject&) {
            o.count = lInitialCount;
            o.maximum = lMaximumCount;
        });
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCSTR lpName) {
    WINSYS_FAIL_POINT("CreateSemaphoreA", nullptr);
    return CreateSemaphoreW(lpSemaphoreAttributes, lInitialCount, lMaximumCount,
                            WideName(lpName).get());
}

HANDLE WINAPI OpenSemaphoreW(DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("OpenSemaphoreW", nullptr);
    return OpenNamed(lpName, HandleKind::Semaphore, bInheritHandle);
}

HANDLE WINAPI OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return OpenSemaphoreW(dwDesiredAccess, bInheritHandle, WideName(lpName).get());
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    WINSYS_FAIL_POINT("ReleaseSemaphore", FALSE);
    auto semaphore = LookupKind(hSemaphore, HandleKind::Semaphore);
    if (!semaphore) return FALSE;
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = Signal(*semaphore, [&](NamedObject* named) -> DWORD {
        LONG* count =
            named ? &named->Slot().count : &static_cast<SemaphoreObject&>(*semaphore).count;
        LONG maximum =
            named ? named->Slot().maximum : static_cast<SemaphoreObject&>(*semaphore).maximum;
        if (lReleaseCount > maximum - *count) return ERROR_TOO_MANY_POSTS;
        if (lpPreviousCount) *lpPreviousCount = *count;
        *count += lReleaseCount;
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// --- Mutexes ----------------------------------------------------------------------

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCWSTR lpName) {
    WINSYS_FAIL_POINT("CreateMutexW", nullptr);
    // A new mutex is owned before its name is published (an existing one
    // is opened as it is).
    return CreateNamed(
        lpName, HandleKind::Mutex, InheritFlag(lpMutexAttributes),
        [&] {
            auto made = std::make_shared<MutexObject>();
            if (bInitialOwner) {
                std::lock_guard<std::mutex> g(DispatcherLock());
                made->Acquire(GetCurrentThreadId());
            }
            return made;
        },
        [&](store::ObjectSlot&, NamedObject& proxy) {
            if (bInitialOwner) proxy.Acquire(GetCurrentThreadId());
        });
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCSTR lpName) {
    WINSYS_FAIL_POINT("CreateMutexA", nullptr);
    return CreateMutexW(lpMutexAttributes, bInitialOwner, WideName(lpName).get());
}

HANDLE WINAPI CreateMutexExW(LPSECURITY_ATTRIBUTES lpMutexAttributes, LPCWSTR lpName, DWORD dwFlags,
                             DWORD /*dwDesiredAccess*/) {
    if (dwFlags & ~CREATE_MUTEX_INITIAL_OWNER) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateMutexW(lpMutexAttributes, (dwFlags & CREATE_MUTEX_INITIAL_OWNER) != 0, lpName);
}

HANDLE WINAPI OpenMutexW(DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("OpenMutexW", nullptr);
    return OpenNamed(lpName, HandleKind::Mutex, bInheritHandle);
}

HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return OpenMutexW(dwDesiredAccess, bInheritHandle, WideName(lpName).get());
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    WINSYS_FAIL_POINT("ReleaseMutex", FALSE);
    if (FastRelease(hMutex)) return TRUE;
    auto mutex = LookupKind(hMutex, HandleKind::Mutex);
    if (!mutex) return FALSE;
    DWORD error = Signal(*mutex, [&](NamedObject*) { return SignalLocked(*mutex); });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
