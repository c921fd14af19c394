// File handles and C runtime descriptors used by one thread while others
// close and reopen them: every call either works or fails cleanly, writes
// never land in another file, a reused handle value reaches its new file,
// and a handle closed during a write keeps its file until the write ends.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "file_fixture.h"
#include "internal/files.h"
#include "internal/handles.h"
#include "support/check_result.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;

class FileThreads : public FileTest {};

// Runs jobs one at a time on its own thread, so that the thread keeps what
// it remembers between jobs.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() {
        Run(nullptr);
        thread_.join();
    }
    // Runs `job` on the worker and waits for it; null ends the worker.
    void Run(std::function<void()> job) {
        std::unique_lock<std::mutex> l(lock_);
        job_ = std::move(job);
        pending_ = true;
        cv_.notify_all();
        cv_.wait(l, [this] { return !pending_; });
    }

private:
    void Loop() {
        for (;;) {
            std::unique_lock<std::mutex> l(lock_);
            cv_.wait(l, [this] { return pending_; });
            auto job = std::move(job_);
            if (job) job();
            pending_ = false;
            cv_.notify_all();
            if (!job) return;
        }
    }

    std::mutex lock_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool pending_ = false;
    std::thread thread_;
};

bool OnlyChar(const std::string& s, char c) {
    return s.find_first_not_of(c) == std::string::npos;
}

TEST_F(FileThreads, WritesWhileOthersCloseAndReopen) {
    const std::string crtPath = winsys::PathToUtf8(P("crt.log"));
    const std::u16string rawPath = P("raw.log");
    const std::u16string churnPath = P("churn.log");
    constexpr unsigned kLine = 111;
    const std::string crtLine(kLine, 'c'), rawLine(kLine, 'r'), churnLine(kLine, 'x');
    auto openCrt = [&] {
        int fd = -1;
        EXPECT_EQ(_sopen_s(&fd, crtPath.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY,
                           _SH_DENYNO, _S_IREAD | _S_IWRITE),
                  0);
        return fd;
    };
    auto openRaw = [&] {
        return Open(rawPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
    };

    const int fd = openCrt();
    ASSERT_GE(fd, 3);
    std::atomic<HANDLE> raw{openRaw()};
    ASSERT_NE(raw.load(), INVALID_HANDLE_VALUE);
    std::atomic<bool> stop{false};
    std::atomic<long> crtOk{0}, crtBad{0}, rawOk{0}, rawBad{0}, wrongErrors{0};

    std::thread writer([&] {
        while (!stop.load()) {
            errno = 0;
            int r = _write(fd, crtLine.data(), kLine);
            if (r == static_cast<int>(kLine))
                ++crtOk;
            else if (r == -1 && errno == EBADF)
                ++crtBad;
            else
                ++wrongErrors;
            DWORD put = 0;
            if (WriteFile(raw.load(), rawLine.data(), kLine, &put, nullptr) && put == kLine)
                ++rawOk;
            else if (GetLastError() == ERROR_INVALID_HANDLE)
                ++rawBad;
            else
                ++wrongErrors;
        }
    });
    // Closes and reopens the writer's descriptor (taking the same number
    // again) and its handle.
    std::thread closer([&] {
        while (!stop.load()) {
            EXPECT_EQ(_close(fd), 0);
            EXPECT_EQ(openCrt(), fd);
            HANDLE old = raw.load();
            raw.store(openRaw());
            EXPECT_TRUE(CloseHandle(old));
        }
    });
    // Opens, writes and closes other files, so their host descriptors take
    // the numbers the writer's files gave up.
    std::thread churner([&] {
        while (!stop.load()) {
            HANDLE h =
                Open(churnPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
            DWORD put = 0;
            EXPECT_TRUE(WriteFile(h, churnLine.data(), kLine, &put, nullptr));
            EXPECT_TRUE(CloseHandle(h));
        }
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < deadline &&
           (crtOk < 1000 || crtBad < 10 || rawOk < 1000 || rawBad < 10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    writer.join();
    closer.join();
    churner.join();
    EXPECT_EQ(wrongErrors.load(), 0);
    EXPECT_GT(crtOk.load(), 0);
    EXPECT_GT(rawOk.load(), 0);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_TRUE(CloseHandle(raw.load()));

    const std::string crt = Get(P("crt.log")), rawText = Get(rawPath), churn = Get(churnPath);
    EXPECT_EQ(crt.size(), static_cast<size_t>(crtOk.load()) * kLine);
    EXPECT_EQ(rawText.size(), static_cast<size_t>(rawOk.load()) * kLine);
    EXPECT_TRUE(OnlyChar(crt, 'c'));
    EXPECT_TRUE(OnlyChar(rawText, 'r'));
    EXPECT_TRUE(OnlyChar(churn, 'x'));
}

// A thread that last wrote through a handle, and then the same value given
// to a new file: the thread's next write goes to the new file, and the old
// file is free as soon as its last handle is closed. With a duplicate
// keeping the old file open, a write that wrongly reached it would work.
TEST_F(FileThreads, ReusedHandleValueReachesTheNewFile) {
    Worker worker;
    struct Case {
        const char* name;
        bool onWorker;   // whether the thread that used the handle is another one
        bool duplicate;  // whether a second handle keeps the old file open
    } cases[] = {{"same thread", false, false},
                 {"other thread", true, false},
                 {"same thread, old file open", false, true},
                 {"other thread, old file open", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](const std::function<void()>& job) {
            if (c.onWorker)
                worker.Run(job);
            else
                job();
        };
        const std::u16string oldPath = P(std::string("old ") + c.name);
        const std::u16string newPath = P(std::string("new ") + c.name);
        HANDLE h = Open(oldPath, GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        HANDLE copy = nullptr;
        if (c.duplicate) {
            ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0,
                                        FALSE, DUPLICATE_SAME_ACCESS));
        }
        auto write = [&](const char* text, BOOL* ok, DWORD* error) {
            DWORD put = 0;
            *ok = WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &put, nullptr);
            *error = GetLastError();
        };
        BOOL ok = FALSE;
        DWORD error = 0;
        run([&] { write("old", &ok, &error); });
        EXPECT_TRUE(ok);

        ASSERT_TRUE(CloseHandle(h));
        if (!c.duplicate) {
            // Nobody holds the old file any more: an open that shares nothing works.
            HANDLE exclusive = Open(oldPath, GENERIC_READ | GENERIC_WRITE | DELETE, 0);
            EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << GetLastError();
            CloseHandle(exclusive);
        }
        run([&] { write("lost", &ok, &error); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));

        winsys::SetNextHandleValue(h);
        HANDLE again = Open(newPath, GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_EQ(again, h);
        run([&] { write("new", &ok, &error); });
        EXPECT_TRUE(ok);
        LARGE_INTEGER pos{};
        run([&] {
            ok = SetFilePointerEx(h, LARGE_INTEGER{}, &pos, FILE_CURRENT);
            error = GetFileType(h);
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(pos.QuadPart, 3);
        EXPECT_EQ(error, static_cast<DWORD>(FILE_TYPE_DISK));
        ASSERT_TRUE(CloseHandle(again));
        if (copy) {
            ASSERT_TRUE(CloseHandle(copy));
        }
        EXPECT_EQ(Get(oldPath), "old");
        EXPECT_EQ(Get(newPath), "new");
    }
}

// CloseHandle during a write that blocks: the close returns at once, the
// write completes through the object, and the object's clean-up (closing
// the pipe's write end) follows when the write ends.
TEST_F(FileThreads, HandleClosedDuringWriteKeepsItsObjectUntilTheWriteEnds) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    const int hostRead = winsys::FileFromHandle(readEnd)->fd;
    const int hostWrite = winsys::FileFromHandle(writeEnd)->fd;
    const std::string block(1 << 20, 'p');
    BOOL wrote = FALSE;
    DWORD put = 0;
    std::thread writer([&] {
        wrote = WriteFile(writeEnd, block.data(), static_cast<DWORD>(block.size()), &put, nullptr);
    });
    // Wait until the pipe is full, that is, the writer is inside its write.
    int queued = 0;
    for (int i = 0; i < 500 && queued < 4096; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(::ioctl(hostRead, FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 4096);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(CloseHandle(writeEnd));
    // The write end's host descriptor stays open while the write runs.
    EXPECT_NE(::fcntl(hostWrite, F_GETFD), -1);
    DWORD put2 = 0;
    EXPECT_FALSE(WriteFile(writeEnd, "x", 1, &put2, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    size_t total = 0;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr)) total += got;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(put, block.size());
    EXPECT_EQ(total, block.size());
    CloseHandle(readEnd);
}

// Threads sharing one synchronous handle: the position is read, used and
// moved in one step, so every byte is read exactly once, and records
// written at the position never overlap. With byte ranges locked elsewhere
// in the file the transfers take the road that checks them.
class SharedHandle : public FileThreads, public ::testing::WithParamInterface<bool> {
protected:
    // Locks a range far beyond the data through a second handle, when the
    // case asks for it.
    [[nodiscard]] ::testing::AssertionResult LockFarRange(const std::u16string& path) {
        if (!GetParam()) return ::testing::AssertionSuccess();
        locker_ = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        CHECK_NE(locker_, INVALID_HANDLE_VALUE);
        CHECK_TRUE(LockFile(locker_, 0, 1, 1, 0));  // at 4 GiB
        return ::testing::AssertionSuccess();
    }
    void TearDown() override {
        if (locker_) CloseHandle(locker_);
        FileThreads::TearDown();
    }

    static constexpr int kThreads = 8;
    HANDLE locker_ = nullptr;
};

TEST_P(SharedHandle, EveryByteIsReadOnce) {
    constexpr std::uint32_t kWords = 1 << 14;
    std::string data(kWords * 4, '\0');
    for (std::uint32_t i = 0; i < kWords; ++i) std::memcpy(&data[i * 4], &i, 4);
    ASSERT_TRUE(Put(P("words"), data));
    ASSERT_TRUE(LockFarRange(P("words")));
    HANDLE h = Open(P("words"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::atomic<int>> seen(kWords);
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&] {
            char chunk[12];  // three words
            for (;;) {
                DWORD got = 0;
                if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
                    ++failures;
                    return;
                }
                if (got == 0) return;
                for (DWORD at = 0; at + 4 <= got; at += 4) {
                    std::uint32_t word;
                    std::memcpy(&word, chunk + at, 4);
                    if (word < kWords) ++seen[word];
                }
            }
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(failures.load(), 0);
    int wrong = 0;
    for (std::uint32_t i = 0; i < kWords; ++i) wrong += seen[i].load() != 1;
    EXPECT_EQ(wrong, 0);
    CloseHandle(h);
}

TEST_P(SharedHandle, RecordsWrittenAtThePositionNeverOverlap) {
    constexpr int kRecords = 300;
    constexpr size_t kSize = 64;
    ASSERT_TRUE(Put(P("records"), ""));
    ASSERT_TRUE(LockFarRange(P("records")));
    HANDLE h = Open(P("records"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            const std::string record(kSize, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) {
                DWORD put = 0;
                if (!WriteFile(h, record.data(), kSize, &put, nullptr) || put != kSize) ++failures;
            }
        });
    }
    for (auto& w : writers) w.join();
    CloseHandle(h);
    EXPECT_EQ(failures.load(), 0);
    const std::string text = Get(P("records"));
    ASSERT_EQ(text.size(), kThreads * kRecords * kSize);
    int counts[kThreads] = {};
    int torn = 0;
    for (size_t at = 0; at < text.size(); at += kSize) {
        const std::string record = text.substr(at, kSize);
        const int t = record[0] - 'a';
        if (t < 0 || t >= kThreads || !OnlyChar(record, record[0]))
            ++torn;
        else
            ++counts[t];
    }
    EXPECT_EQ(torn, 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kRecords) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Ranges, SharedHandle, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RangesLockedElsewhere" : "NoRanges";
                         });

// CloseHandle of a file's last handle while another call still holds a
// reference to its object: when CloseHandle returns, the share locks are
// gone and delete-on-close is done; the call holding the reference then
// fails cleanly and cannot write into the file.
TEST_F(FileThreads, CloseCompletesWhileAReferenceIsHeld) {
    struct Case {
        const char* name;
        DWORD flags;
        bool deleted;
    } cases[] = {{"plain", 0, false}, {"delete on close", FILE_FLAG_DELETE_ON_CLOSE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = P(c.name);
        HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW, c.flags);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        auto inFlight = winsys::FileFromHandle(h);
        ASSERT_TRUE(inFlight);
        ASSERT_TRUE(CloseHandle(h));
        EXPECT_EQ(GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES, c.deleted);
        // Nothing holds the name any more: an open that shares nothing works.
        HANDLE again = Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_ALWAYS);
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD put = 1, got = 1;
        char byte = 0;
        EXPECT_FALSE(winsys::WriteFileObject(*inFlight, "late", 4, &put, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(put, 0u);
        EXPECT_FALSE(winsys::ReadFileObject(*inFlight, &byte, 1, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        inFlight.reset();
        CloseHandle(again);
        EXPECT_EQ(Get(path), "");
    }
}

}  // namespace
