// The machine's shared store: one file under <root>/.winsys/, mapped by
// every process of the machine, that holds what Windows keeps in the kernel
// for all processes at once (named events, mutexes and semaphores, the
// running states of services).
//
// Protocol. Each section has a robust process-shared pthread mutex; every
// field of a section is read and written only under its lock. A process
// that dies holding a lock hands it on (EOWNERDEAD) and the next holder
// repairs the section: objects still being made are dropped and the dead
// processes' references and mutexes are released. Waiters sleep on the
// futex word `wake`: a waiter reads it under the objects lock, releases the
// lock and sleeps while the word is unchanged, counted in `sleepers` from
// before it releases the lock; every change of a signal state is followed
// by Wake(), which bumps the word and, when anyone sleeps, wakes them all.
// Sleeps are bounded, so a waiter also notices an owner that died without
// waking anyone.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "winsys/base.h"

namespace winsys::store {

constexpr int kProcesses = 256;
constexpr int kObjects = 1024;
constexpr int kServices = 256;
constexpr int kNameChars = 260;        // MAX_PATH
constexpr int kServiceKeyChars = 256;  // a service name's longest form
constexpr std::size_t kRuntimeBytes = 256;

struct ProcessSlot {
    std::int32_t pid;  // 0: free
    std::uint32_t reserved;
    std::uint64_t start;  // start time in clock ticks since boot (/proc/PID/stat)
};

enum : std::uint32_t { kFree = 0, kMaking = 1, kLive = 2 };

struct ObjectSlot {
    std::uint32_t state;                  // kFree, kMaking, kLive
    std::uint32_t kind;                   // winsys::HandleKind
    std::uint64_t refs[kProcesses / 64];  // processes holding a handle
    std::uint32_t nameLength;
    char16_t name[kNameChars + 1];
    // Events.
    std::uint32_t manual;
    std::uint32_t signaled;
    // Semaphores.
    std::int32_t count;
    std::int32_t maximum;
    // Mutexes: the state word (see mutex_word below), the owner's
    // recursion count (changed by the owner, or under the objects lock
    // once the owner has ended) and the processes with a thread waiting
    // for the mutex (under the objects lock). The word and the count are
    // reached through std::atomic_ref only.
    alignas(8) std::uint64_t mutex;
    std::uint32_t recursion;
    std::uint32_t reserved;
    std::uint64_t waiting[kProcesses / 64];
};

// A named mutex's state word: the owner (thread id and process slot; no
// owner when the thread id is 0), two flags and the slot's generation,
// which grows each time the slot is made into an object.
//
// Protocol. Two changes are made without any lock, each by one
// compare-and-swap of the whole word: an acquire from exactly
// "generation, nothing else" to "generation, owner", and the owner's last
// release back. Every other change is made under the objects lock. A thread
// that waits for the mutex under the objects lock first marks its process
// in `waiting` and sets kWaiters (kept set while any process is
// marked); neither lock-free change matches a word with a flag set, so from
// then on the word changes only under the lock, and the release that finds
// the flag takes the lock and wakes the waiters. An abandoned mutex
// (kAbandoned) is likewise taken under the lock only, which reports it.
// A handle's cached generation that no longer matches (the slot was freed
// and made again) fails both lock-free changes too.
namespace mutex_word {
constexpr std::uint64_t kThread = 0xFFFFFFFFull;
constexpr int kProcessShift = 32;
constexpr std::uint64_t kOwner = 0xFFFFFFFFFFull;  // thread and process
constexpr std::uint64_t kWaiters = std::uint64_t{1} << 40;
constexpr std::uint64_t kAbandoned = std::uint64_t{1} << 41;
constexpr int kGenerationShift = 42;
constexpr std::uint64_t kGenerations = std::uint64_t{1} << (64 - kGenerationShift);

constexpr std::uint64_t Owner(int process, DWORD thread) {
    return static_cast<std::uint64_t>(process) << kProcessShift | thread;
}
constexpr bool Owned(std::uint64_t word) {
    return (word & kThread) != 0;
}
constexpr int OwnerProcess(std::uint64_t word) {
    return static_cast<int>((word >> kProcessShift) & 0xFF);
}
constexpr std::uint64_t Generation(std::uint64_t word) {
    return word >> kGenerationShift;
}
constexpr std::uint64_t Free(std::uint64_t generation) {
    return generation << kGenerationShift;
}
}  // namespace mutex_word

inline std::atomic_ref<std::uint64_t> MutexWord(ObjectSlot& o) {
    return std::atomic_ref<std::uint64_t>(o.mutex);
}
inline std::atomic_ref<std::uint32_t> Recursion(ObjectSlot& o) {
    return std::atomic_ref<std::uint32_t>(o.recursion);
}

// Under the objects lock: whether a thread of any process waits for the
// mutex of `o`.
inline bool AnyWaiting(const ObjectSlot& o) {
    for (std::uint64_t word : o.waiting)
        if (word) return true;
    return false;
}

// Under the objects lock: the word of `o` with kWaiters made to
// agree with `waiting` (the owner and abandonment as `word` has them).
inline std::uint64_t WithWaitersFlag(const ObjectSlot& o, std::uint64_t word) {
    return AnyWaiting(o) ? word | mutex_word::kWaiters : word & ~mutex_word::kWaiters;
}

struct ServiceSlot {
    std::uint32_t used;
    std::uint32_t keyLength;
    char16_t key[kServiceKeyChars + 1];
    // The service's running state as the SCM keeps it (trivially copyable).
    alignas(8) unsigned char runtime[kRuntimeBytes];
};

struct Store {
    std::uint64_t magic;
    std::uint32_t version;
    std::uint32_t bytes;
    pthread_mutex_t objectsLock;
    pthread_mutex_t servicesLock;
    std::atomic<std::uint32_t> wake;
    // Threads of the machine sleeping on `wake` (a sleeper that was killed
    // leaves it too high, which costs only needless wake-ups).
    std::atomic<std::uint32_t> sleepers;
    // Objects section (under objectsLock).
    ProcessSlot processes[kProcesses];
    ObjectSlot objects[kObjects];
    // Services section (under servicesLock).
    std::uint64_t servicesStamp;  // which profile the states were made from (0: none)
    std::uint32_t nextPid;        // process ids the SCM makes up
    ServiceSlot services[kServices];
};

// The mapped store of this machine (made, or made anew when damaged, on
// first use). Never null: a machine without a usable root stops the
// program as RootDir() does.
__attribute__((visibility("hidden"))) Store& TheStore();

// Holds the objects lock; repairs the section when its last holder died.
class ObjectsGuard {
public:
    ObjectsGuard();
    ~ObjectsGuard();
    ObjectsGuard(const ObjectsGuard&) = delete;
    ObjectsGuard& operator=(const ObjectsGuard&) = delete;
};

// Holds the services lock.
class ServicesGuard {
public:
    ServicesGuard();
    ~ServicesGuard();
    ServicesGuard(const ServicesGuard&) = delete;
    ServicesGuard& operator=(const ServicesGuard&) = delete;
};

// Under the objects lock: this process's slot (registered on first use;
// -1 when every slot is taken by a live process).
int SelfSlotLocked();

// Whether the process of `slot` is still running (a zombie is not).
bool SlotAlive(const ProcessSlot& slot);

// Whether process `pid` that started at `start` is still running.
bool ProcessAlive(std::int32_t pid, std::uint64_t start);

// This process's start time, as ProcessSlot::start holds it.
std::uint64_t SelfStart();

// Under the objects lock: releases everything the process of `slot` held
// (its references and mutexes, which become abandoned) and frees the slot.
void ReapProcessLocked(int slot);

// Under the objects lock: reaps every registered process that has ended.
void ReapDeadLocked();

// Under the objects lock: drops `process`'s reference to object `index`,
// freeing the object when no process holds it any more.
void DropReferenceLocked(int index, int process);

// Wakes every waiter of the machine (after a change of signal state).
void Wake();

// The wake word as a waiter reads it before it sleeps.
std::uint32_t WakeSerial();

// Sleeps while the wake word is `seen`, at most `ms` real milliseconds.
// Called with the objects lock held, which it releases (through `unlock`)
// once the sleeper is counted; returns without the lock.
template <class Unlock>
void SleepWhile(std::uint32_t seen, ULONGLONG ms, Unlock unlock);

// The two halves of SleepWhile.
void CountSleeper(int delta);
void FutexSleep(std::uint32_t seen, ULONGLONG ms);

template <class Unlock>
void SleepWhile(std::uint32_t seen, ULONGLONG ms, Unlock unlock) {
    CountSleeper(1);
    unlock();
    FutexSleep(seen, ms);
    CountSleeper(-1);
}

}  // namespace winsys::store
