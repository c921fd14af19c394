// Window messages between two threads, beside a std::mutex +
// std::condition_variable queue making the same hand-offs in the same run:
// 100,000 messages a worker posts to the main thread's window, taken with
// GetMessageW and DispatchMessageW, and 10,000 SendMessageW round trips
// from the worker to that window while the main thread waits in
// GetMessageW. Goals: posted at most 3x the peer's time per message, sent
// at most 2x per round trip.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

int kPosted = 100000;
int kSent = 10000;
constexpr UINT kWork = WM_USER + 1;
long long g_handled = 0;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kWork) {
        g_handled += static_cast<long long>(wp);
        return static_cast<LRESULT>(wp + 1);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The peer: one queue of requests; a request that wants an answer waits for it.
struct Request {
    WPARAM value = 0;
    bool wantsAnswer = false;
    bool done = false;
    LRESULT answer = 0;
    bool quit = false;
};
struct PeerQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::condition_variable answered;
    std::deque<Request*> requests;

    void Push(Request* r) {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(r);
        ready.notify_one();
    }
    Request* Pop() {
        std::unique_lock<std::mutex> guard(lock);
        ready.wait(guard, [this] { return !requests.empty(); });
        Request* r = requests.front();
        requests.pop_front();
        return r;
    }
    void Answer(Request* r, LRESULT value) {
        std::lock_guard<std::mutex> guard(lock);
        r->answer = value;
        r->done = true;
        answered.notify_all();
    }
    LRESULT Wait(Request* r) {
        std::unique_lock<std::mutex> guard(lock);
        answered.wait(guard, [r] { return r->done; });
        return r->answer;
    }
};

// `count` messages from a worker to the window, posted or sent, while
// this thread takes them with GetMessageW.
double Ours(HWND hwnd, int count, bool send) {
    const DWORD main = GetCurrentThreadId();
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([hwnd, main, count, send] {
        for (int i = 0; i < count; ++i) {
            if (send)
                SendMessageW(hwnd, kWork, 1, 0);
            else
                PostMessageW(hwnd, kWork, 1, 0);
        }
        PostThreadMessageW(main, WM_QUIT, 0, 0);
    });
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    worker.join();
    return Seconds(start);
}

double Peer(int count, bool answered) {
    PeerQueue q;
    std::deque<Request> posted(static_cast<size_t>(count));
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        Request one;
        for (int i = 0; i < count; ++i) {
            if (answered) {
                one = Request{1, true};
                q.Push(&one);
                q.Wait(&one);
            } else {
                posted[static_cast<size_t>(i)].value = 1;
                q.Push(&posted[static_cast<size_t>(i)]);
            }
        }
        static Request quit;
        quit.quit = true;
        q.Push(&quit);
    });
    for (;;) {
        Request* r = q.Pop();
        if (r->quit) break;
        const LRESULT value = Proc(nullptr, kWork, r->value, 0);
        if (r->wantsAnswer) q.Answer(r, value);
    }
    worker.join();
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) kPosted = std::atoi(argv[1]);
    if (argc > 2) kSent = std::atoi(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (!std::getenv("WINSYS_ROOT")) winsys::testing::CreateMachine();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"BenchWindow";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, u"BenchWindow", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    double posted = 1e30, sent = 1e30, peerPosted = 1e30, peerSent = 1e30;
    for (int r = 0; r < rounds; ++r) {
        posted = std::min(posted, Ours(hwnd, kPosted, false));
        peerPosted = std::min(peerPosted, Peer(kPosted, false));
        sent = std::min(sent, Ours(hwnd, kSent, true));
        peerSent = std::min(peerSent, Peer(kSent, true));
    }
    const long long expected = static_cast<long long>(rounds) * 2 * (kPosted + kSent);
    std::printf(
        "posted: %d messages, %.0f/s through GetMessageW (peer queue %.0f/s), %.2fx the "
        "peer's time per message (goal <= 3x)\n",
        kPosted, kPosted / posted, kPosted / peerPosted, posted / peerPosted);
    std::printf(
        "sent:   %d round trips, %.0f/s through SendMessageW (peer queue %.0f/s), %.2fx the "
        "peer's time per round trip (goal <= 2x)\n",
        kSent, kSent / sent, kSent / peerSent, sent / peerSent);
    DestroyWindow(hwnd);
    return g_handled == expected ? 0 : 1;
}
