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
    // Mutexes: the owning process slot (-1: none) and thread.
    std::int32_t ownerProcess;
    std::uint32_t ownerThread;
    std::uint32_t recursion;
    std::uint32_t abandoned;
};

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
Store& TheStore();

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
