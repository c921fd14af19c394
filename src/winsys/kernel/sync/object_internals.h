// What the sync objects (objects.cpp) and the waits on them (waits.cpp)
// share: the event object, the proxy of a named object, the registered
// waits and the signalling half of a signal-and-wait.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "internal/handles.h"
#include "internal/machine_store.h"
#include "internal/threads.h"

namespace winsys {

// An unnamed event.
class EventObject : public KernelObject {
public:
    EventObject(bool manual, bool initial) : manual(manual), signaled(initial) {}
    HandleKind Kind() const override { return HandleKind::Event; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD tid) const override { return signaled || pulsed.count(tid) != 0; }
    bool Acquire(DWORD tid) override {
        if (pulsed.erase(tid)) return false;
        if (!manual) signaled = false;
        return false;
    }

    const bool manual;
    bool signaled;
    // Threads released by a PulseEvent that have not yet seen it.
    std::set<DWORD> pulsed;
};

// What the handle table keeps for a handle of a named mutex: the store
// slot, this process's slot and the slot's generation, so that the
// uncontended acquire and release need neither the table's lock nor the
// object (see mutex_word in internal/machine_store.h).
struct FastMutex {
    int index;
    int process;
    std::uint64_t generation;
};
constexpr int kFastProcessShift = 64 - store::mutex_word::kGenerationShift;
constexpr int kFastIndexShift = kFastProcessShift + 8;
static_assert(store::kProcesses <= 256 && store::kObjects <= 1024);

inline std::uint64_t PackFast(const FastMutex& m) {
    return static_cast<std::uint64_t>(m.index) << kFastIndexShift |
           static_cast<std::uint64_t>(m.process) << kFastProcessShift | m.generation;
}
inline FastMutex UnpackFast(std::uint64_t word) {
    return {static_cast<int>(word >> kFastIndexShift),
            static_cast<int>((word >> kFastProcessShift) & 0xFF),
            word & (store::mutex_word::kGenerations - 1)};
}

// Marks the calling thread as one that has owned a named mutex.
inline void NoteNamedOwner(ThreadObject& thread) {
    if (!thread.ownedNamedMutex.load(std::memory_order_relaxed))
        thread.ownedNamedMutex.store(true, std::memory_order_relaxed);
}

// A named event, semaphore or mutex: this process's proxy for an object of
// the shared store. Its state is read and changed under the objects lock
// (a mutex's word also by the lock-free acquire and release); `pulsed`
// under the dispatcher lock.
class NamedObject : public KernelObject {
public:
    NamedObject(HandleKind kind, int index, int process, std::uint64_t generation)
        : kind_(kind), index(index), process(process), generation(generation) {}
    ~NamedObject() override;
    HandleKind Kind() const override { return kind_; }
    bool IsWaitable() const override { return true; }
    bool FastWord(std::uint64_t* word) const override {
        if (kind_ != HandleKind::Mutex) return false;
        *word = PackFast({index, process, generation});
        return true;
    }
    bool IsSignaled(DWORD tid) const override {
        const store::ObjectSlot& o = Slot();
        switch (kind_) {
            case HandleKind::Event:
                return o.signaled || pulsed.count(tid) != 0;
            case HandleKind::Semaphore:
                return o.count > 0;
            default: {
                std::uint64_t w = store::MutexWord(Slot()).load(std::memory_order_acquire);
                return !store::mutex_word::Owned(w) ||
                       (w & store::mutex_word::kOwner) == store::mutex_word::Owner(process, tid);
            }
        }
    }
    bool Acquire(DWORD tid) override {
        store::ObjectSlot& o = Slot();
        switch (kind_) {
            case HandleKind::Event:
                if (pulsed.erase(tid)) return false;
                if (!o.manual) o.signaled = 0;
                return false;
            case HandleKind::Semaphore:
                --o.count;
                return false;
            default:
                break;
        }
        // Called by a registered waiter (the word then changes only
        // under the objects lock) or for a slot not yet published.
        namespace mw = store::mutex_word;
        auto word = store::MutexWord(o);
        std::uint64_t w = word.load(std::memory_order_acquire);
        const std::uint64_t me = mw::Owner(process, tid);
        if ((w & mw::kOwner) == me) {
            store::Recursion(o).fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        NoteNamedOwner(*CurrentThreadObject());
        store::Recursion(o).store(1, std::memory_order_relaxed);
        word.store(mw::Free(mw::Generation(w)) | (w & mw::kWaiters) | me,
                   std::memory_order_release);
        return (w & mw::kAbandoned) != 0;
    }
    store::ObjectSlot& Slot() const { return store::TheStore().objects[index]; }

    const HandleKind kind_;
    const int index;                 // slot in the store
    const int process;               // this process's slot
    const std::uint64_t generation;  // the slot's, for a mutex
    std::set<DWORD> pulsed;
};

// `object` as the proxy of a named object, or null.
inline NamedObject* AsNamed(KernelObject& object) {
    return dynamic_cast<NamedObject*>(&object);
}

// A thread waiting now, for PulseEvent.
struct WaitBlock {
    DWORD tid;
    const std::vector<std::shared_ptr<KernelObject>>* objects;
    bool all;
};

// Threads now waiting (guarded by the dispatcher lock); PulseEvent needs them.
std::list<WaitBlock*>& Waiters();

// The signalling half of SignalObjectAndWait, under the dispatcher lock
// (and the objects lock for a named object). Returns an error code, or
// ERROR_SUCCESS.
DWORD SignalLocked(KernelObject& object);

}  // namespace winsys
