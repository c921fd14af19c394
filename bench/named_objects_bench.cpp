// Named kernel objects beside the bare primitives, in the same run:
//  - an uncontended acquire and release of a named mutex
//    (WaitForSingleObject + ReleaseMutex) beside pthread_mutex_lock +
//    pthread_mutex_unlock of a bare process-shared mutex in shared memory;
//  - a ping-pong between two processes through two named auto-reset events
//    (SetEvent + WaitForSingleObject) beside a ping-pong of one byte through
//    two pipes.
// Each figure is the best of five timed rounds (the two mutexes' rounds
// taken in turn); prints both sides and the ratios (ours / bare).
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

constexpr int kLocks = 1000000;
constexpr int kRounds = 20000;
constexpr int kRepeats = 5;
constexpr char16_t kPing[] = u"Global\\bench-ping";
constexpr char16_t kPong[] = u"Global\\bench-pong";

using Clock = std::chrono::steady_clock;

double NanosPer(Clock::time_point start, int count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

template <class Body>
double Best(Body body) {
    double best = 1e300;
    for (int i = 0; i < kRepeats; ++i) best = std::min(best, body());
    return best;
}

// One timed round of `kLocks` acquires and releases with `lock` and
// `unlock`, in nanoseconds per pair.
template <class Lock, class Unlock>
double LockRound(Lock lock, Unlock unlock) {
    auto start = Clock::now();
    for (int i = 0; i < kLocks; ++i) {
        lock();
        unlock();
    }
    return NanosPer(start, kLocks);
}

// The named mutex and the bare one, their rounds taken in turn so that a
// change of the machine's load meets both sides alike; the best round of
// each.
std::pair<double, double> NamedAndBareMutex() {
    HANDLE named = CreateMutexW(nullptr, FALSE, u"Global\\bench-mutex");
    if (!named) std::exit(1);
    void* shared = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* bare = static_cast<pthread_mutex_t*>(shared);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(bare, &attr);
    double bestNamed = 1e300, bestBare = 1e300;
    for (int i = 0; i < kRepeats; ++i) {
        bestNamed = std::min(bestNamed, LockRound([&] { WaitForSingleObject(named, INFINITE); },
                                                  [&] { ReleaseMutex(named); }));
        bestBare = std::min(bestBare, LockRound([&] { pthread_mutex_lock(bare); },
                                                [&] { pthread_mutex_unlock(bare); }));
    }
    pthread_mutex_destroy(bare);
    munmap(shared, sizeof(pthread_mutex_t));
    CloseHandle(named);
    return {bestNamed, bestBare};
}

// The other side of the event ping-pong (this program started again).
int EventPartner() {
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, kPing);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, kPong);
    for (int r = 0; r < kRepeats * kRounds; ++r) {
        if (WaitForSingleObject(ping, 60000) != WAIT_OBJECT_0) return 1;
        SetEvent(pong);
    }
    return 0;
}

double EventPingPong(const char* self) {
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, kPing);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, kPong);
    pid_t child = fork();
    if (child == 0) {
        execl(self, self, "partner", static_cast<char*>(nullptr));
        _exit(127);
    }
    double ns = Best([&] {
        auto start = Clock::now();
        for (int r = 0; r < kRounds; ++r) {
            SetEvent(ping);
            if (WaitForSingleObject(pong, 60000) != WAIT_OBJECT_0) std::exit(1);
        }
        return NanosPer(start, kRounds);
    });
    int status = 0;
    waitpid(child, &status, 0);
    CloseHandle(ping);
    CloseHandle(pong);
    return ns;
}

double PipePingPong() {
    int there[2], back[2];
    if (pipe(there) != 0 || pipe(back) != 0) std::exit(1);
    pid_t child = fork();
    if (child == 0) {
        char c;
        for (int r = 0; r < kRepeats * kRounds; ++r) {
            if (read(there[0], &c, 1) != 1 || write(back[1], &c, 1) != 1) _exit(1);
        }
        _exit(0);
    }
    double ns = Best([&] {
        char c = 'x';
        auto start = Clock::now();
        for (int r = 0; r < kRounds; ++r) {
            if (write(there[1], &c, 1) != 1 || read(back[0], &c, 1) != 1) std::exit(1);
        }
        return NanosPer(start, kRounds);
    });
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "partner") == 0) return EventPartner();
    std::string root = winsys::testing::CreateMachine();
    auto [named, bare] = NamedAndBareMutex();
    std::printf(
        "uncontended acquire+release: named mutex %.1f ns, bare process-shared "
        "pthread mutex %.1f ns, ratio %.2f (goal <= 1.5)\n",
        named, bare, named / bare);
    double events = EventPingPong("/proc/self/exe");
    double pipes = PipePingPong();
    std::printf(
        "ping-pong round trip between two processes: named events %.0f ns, pipes "
        "%.0f ns, ratio %.2f (goal <= 1.0)\n",
        events, pipes, events / pipes);
    return 0;
}
