// The machine's shared store: mapping, locks with repair, process slots and
// the wake word (protocol in internal/machine_store.h).
#include "internal/machine_store.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "internal/handles.h"
#include "internal/machine.h"

namespace winsys::store {
namespace {

constexpr std::uint64_t kMagic = 0x45524f5453535957ull;  // "WYSSTORE"
constexpr std::uint32_t kVersion = 3;

// How long a waiter watches the wake word before it sleeps on it.
constexpr std::chrono::microseconds kSpinBeforeSleep{20};

void InitMutex(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Lays out an empty store in `s` (the file lock held, no one using it).
void Format(Store* s) {
    std::memset(static_cast<void*>(s), 0, sizeof(Store));
    InitMutex(&s->objectsLock);
    InitMutex(&s->servicesLock);
    new (&s->wake) std::atomic<std::uint32_t>(0);
    new (&s->sleepers) std::atomic<std::uint32_t>(0);
    s->nextPid = 4100;
    s->bytes = sizeof(Store);
    s->version = kVersion;
    __atomic_store_n(&s->magic, kMagic, __ATOMIC_RELEASE);
}

Store* MapStore() {
    const std::string dir = RootDir() + "/.winsys";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        StopWithMachineError("cannot make " + dir + ": " + std::strerror(errno));
    const std::string path = dir + "/objects.store";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) StopWithMachineError("cannot open " + path + ": " + std::strerror(errno));
    // The file lock orders the processes that map the store at once: the
    // first one lays it out, the others find it made.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    bool fresh = ::fstat(fd, &st) == 0 && st.st_size == 0;
    bool sized = ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(Store));
    if (!sized && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(Store)) != 0))
        StopWithMachineError("cannot size " + path + ": " + std::strerror(errno));
    void* p = ::mmap(nullptr, sizeof(Store), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) StopWithMachineError("cannot map " + path + ": " + std::strerror(errno));
    auto* s = static_cast<Store*>(p);
    if (!sized || __atomic_load_n(&s->magic, __ATOMIC_ACQUIRE) != kMagic ||
        s->version != kVersion || s->bytes != sizeof(Store)) {
        if (!fresh)
            std::fprintf(stderr,
                         "winsys: warning: the shared object store %s was damaged; "
                         "it is made anew\n",
                         path.c_str());
        Format(s);
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return s;
}

// Fields of /proc/PID/stat after the command: state (3) and start time (22).
bool ReadStat(std::int32_t pid, char* state, std::uint64_t* start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = 0;
    const char* p = std::strrchr(buffer, ')');
    if (!p) return false;
    p += 2;
    *state = *p;
    for (int field = 3; field < 22 && *p; ++p)
        if (*p == ' ') ++field;
    *start = std::strtoull(p, nullptr, 10);
    return true;
}

void Lock(pthread_mutex_t* m, bool repairObjects) {
    int rc = pthread_mutex_lock(m);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(m);
        if (repairObjects) {
            // An object whose making was cut short never got its name.
            for (ObjectSlot& o : TheStore().objects)
                if (o.state == kMaking) o.state = kFree;
            ReapDeadLocked();
        }
    }
}

struct SelfCache {
    std::int32_t pid = 0;
    int slot = -1;
};
SelfCache g_self;  // under the objects lock

}  // namespace

Store& TheStore() {
    static Store* s = MapStore();
    return *s;
}

ObjectsGuard::ObjectsGuard() {
    Lock(&TheStore().objectsLock, true);
}
ObjectsGuard::~ObjectsGuard() {
    pthread_mutex_unlock(&TheStore().objectsLock);
}

ServicesGuard::ServicesGuard() {
    Lock(&TheStore().servicesLock, false);
}
ServicesGuard::~ServicesGuard() {
    pthread_mutex_unlock(&TheStore().servicesLock);
}

std::uint64_t SelfStart() {
    // Read once per process (a forked child reads its own); threads that
    // race here store the same values.
    static std::atomic<std::int32_t> pid{0};
    static std::atomic<std::uint64_t> start{0};
    const auto now = static_cast<std::int32_t>(::getpid());
    if (pid.load(std::memory_order_acquire) != now) {
        char state = 0;
        std::uint64_t started = 0;
        ReadStat(now, &state, &started);
        start.store(started, std::memory_order_relaxed);
        pid.store(now, std::memory_order_release);
    }
    return start.load(std::memory_order_relaxed);
}

bool ProcessAlive(std::int32_t pid, std::uint64_t start) {
    char state = 0;
    std::uint64_t started = 0;
    if (pid <= 0 || !ReadStat(pid, &state, &started)) return false;
    return state != 'Z' && state != 'X' && state != 'x' && started == start;
}

bool SlotAlive(const ProcessSlot& slot) {
    return ProcessAlive(slot.pid, slot.start);
}

int SelfSlotLocked() {
    Store& s = TheStore();
    const auto pid = static_cast<std::int32_t>(::getpid());
    const std::uint64_t start = SelfStart();
    if (g_self.pid == pid && g_self.slot >= 0 && s.processes[g_self.slot].pid == pid &&
        s.processes[g_self.slot].start == start)
        return g_self.slot;
    for (int pass = 0; pass < 2; ++pass) {
        int free = -1;
        for (int i = 0; i < kProcesses; ++i) {
            if (s.processes[i].pid == pid && s.processes[i].start == start) {
                g_self = {pid, i};
                return i;
            }
            if (free < 0 && s.processes[i].pid == 0) free = i;
        }
        if (free >= 0) {
            s.processes[free].pid = pid;
            s.processes[free].start = start;
            g_self = {pid, free};
            return free;
        }
        ReapDeadLocked();
    }
    return -1;
}

void DropReferenceLocked(int index, int process) {
    ObjectSlot& o = TheStore().objects[index];
    o.refs[process / 64] &= ~(std::uint64_t{1} << (process % 64));
    for (std::uint64_t word : o.refs)
        if (word) return;
    o.state = kFree;
}

void ReapProcessLocked(int slot) {
    Store& s = TheStore();
    bool abandoned = false;
    for (int i = 0; i < kObjects; ++i) {
        ObjectSlot& o = s.objects[i];
        if (o.state != kLive) continue;
        if (o.kind == static_cast<std::uint32_t>(HandleKind::Mutex)) {
            o.waiting[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
            auto word = MutexWord(o);
            std::uint64_t w = word.load(std::memory_order_acquire);
            if (mutex_word::Owned(w) && mutex_word::OwnerProcess(w) == slot) {
                // A dead owner's word changes only under this lock.
                Recursion(o).store(0, std::memory_order_relaxed);
                w = mutex_word::Free(mutex_word::Generation(w)) | mutex_word::kAbandoned;
                word.store(WithWaitersFlag(o, w), std::memory_order_release);
                abandoned = true;
            } else if (!AnyWaiting(o)) {
                word.fetch_and(~mutex_word::kWaiters, std::memory_order_acq_rel);
            }
        }
        if (o.refs[slot / 64] & (std::uint64_t{1} << (slot % 64))) DropReferenceLocked(i, slot);
    }
    s.processes[slot] = ProcessSlot{};
    if (abandoned) Wake();
}

void ReapDeadLocked() {
    Store& s = TheStore();
    const auto pid = static_cast<std::int32_t>(::getpid());
    for (int i = 0; i < kProcesses; ++i) {
        const ProcessSlot& p = s.processes[i];
        if (p.pid == 0 || (p.pid == pid && p.start == SelfStart())) continue;
        if (!SlotAlive(p)) ReapProcessLocked(i);
    }
}

void Wake() {
    Store& s = TheStore();
    auto& word = s.wake;
    word.fetch_add(1, std::memory_order_seq_cst);
    if (s.sleepers.load(std::memory_order_seq_cst) == 0) return;
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT32_MAX, nullptr,
              nullptr, 0);
}

std::uint32_t WakeSerial() {
    return TheStore().wake.load(std::memory_order_seq_cst);
}

void CountSleeper(int delta) {
    TheStore().sleepers.fetch_add(static_cast<std::uint32_t>(delta), std::memory_order_seq_cst);
}

void FutexSleep(std::uint32_t seen, ULONGLONG ms) {
    // A change that comes within a few microseconds (the other side of a
    // hand-off running on another core) is met by watching the word, which
    // saves the sleep and the wake-up of a futex round trip. The bound is
    // real time and short, so a waiter that has to wait longer costs only
    // that much more processor time before it sleeps as before.
    const auto spinUntil = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    do {
        for (int i = 0; i < 64; ++i) {
            if (TheStore().wake.load(std::memory_order_acquire) != seen) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < spinUntil);
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&TheStore().wake), FUTEX_WAIT, seen, &ts,
              nullptr, 0);
}

}  // namespace winsys::store
