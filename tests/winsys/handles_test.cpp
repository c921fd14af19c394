#include "internal/handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/fault.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

struct Dummy : winsys::KernelObject {
    winsys::HandleKind Kind() const override { return winsys::HandleKind::Other; }
};

// Counts the runs of LastHandleClosed.
struct Closing : Dummy {
    void LastHandleClosed() override { ++closed; }
    std::atomic<int> closed{0};
};

TEST(Handles, CloseAndFlags) {
    HANDLE h = winsys::InsertHandle(std::make_shared<Dummy>());
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(h) % 4, 0u);

    DWORD flags = 99;
    ASSERT_TRUE(GetHandleInformation(h, &flags));
    EXPECT_EQ(flags, 0u);
    ASSERT_TRUE(
        SetHandleInformation(h, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(SetHandleInformation(h, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetHandleInformation(h, &flags));
}

TEST(Handles, DuplicateKeepsObjectAndSetsInheritance) {
    auto object = std::make_shared<Dummy>();
    HANDLE h = winsys::InsertHandle(object);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(winsys::LookupHandle(h), nullptr);
    EXPECT_EQ(winsys::LookupHandle(copy), object);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(copy, &flags));
    EXPECT_EQ(flags, static_cast<DWORD>(HANDLE_FLAG_INHERIT));
    EXPECT_TRUE(CloseHandle(copy));
    HANDLE none = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &none, 0, FALSE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// LastHandleClosed runs once, when the last of an object's handles goes
// (however it goes), before that call returns, and while a reference taken
// by a lookup still keeps the object.
TEST(Handles, LastHandleClosedRunsWhenTheLastHandleGoes) {
    auto object = std::make_shared<Closing>();
    HANDLE h = winsys::InsertHandle(object);
    HANDLE copy = nullptr, moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    auto held = winsys::LookupHandle(h);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(object->closed.load(), 0);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(object->closed.load(), 0);
    ASSERT_TRUE(CloseHandle(moved));
    EXPECT_EQ(object->closed.load(), 1);
    EXPECT_EQ(held, object);  // the reference still holds it
    EXPECT_FALSE(CloseHandle(moved));
    EXPECT_EQ(object->closed.load(), 1);
}

// A value given again after CloseHandle reaches the new object only; a
// reference taken before the close still reaches the old one.
TEST(Handles, ReusedValueReachesOnlyTheNewObject) {
    auto first = std::make_shared<Dummy>();
    HANDLE h = winsys::InsertHandle(first);
    auto held = winsys::LookupHandle(h);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(winsys::LookupHandle(h), nullptr);
    winsys::SetNextHandleValue(h);
    auto second = std::make_shared<Dummy>();
    ASSERT_EQ(winsys::InsertHandle(second), h);
    EXPECT_EQ(winsys::LookupHandle(h), second);
    EXPECT_EQ(held, first);
    ASSERT_TRUE(CloseHandle(h));
}

// Lookups, duplicates and closes of the same values from several threads
// (for ThreadSanitizer): every lookup finds the object the value named or
// nothing, and every object's last close runs its LastHandleClosed once.
TEST(Handles, ConcurrentLookupsAndCloses) {
    constexpr int kRounds = 2000;
    std::vector<std::shared_ptr<Closing>> objects;
    std::vector<HANDLE> handles;
    for (int i = 0; i < 8; ++i) {
        objects.push_back(std::make_shared<Closing>());
        handles.push_back(winsys::InsertHandle(objects.back()));
    }
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            for (size_t i = 0; i < handles.size(); ++i) {
                auto found = winsys::LookupHandle(handles[i]);
                if (found && found != objects[i]) ++wrong;
            }
        }
    });
    std::thread duplicator([&] {
        for (int r = 0; r < kRounds; ++r) {
            HANDLE copy = nullptr;
            HANDLE source = handles[static_cast<size_t>(r) % handles.size()];
            if (DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS))
                CloseHandle(copy);
        }
    });
    for (size_t i = 0; i < handles.size(); ++i) EXPECT_TRUE(CloseHandle(handles[i]));
    duplicator.join();
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    for (auto& o : objects) EXPECT_EQ(o->closed.load(), 1);
}

TEST(Handles, LastErrorIsPerThread) {
    SetLastError(1234);
    DWORD other = 0;
    std::thread([&] {
        other = GetLastError();
        SetLastError(5);
    }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Faults, NextCallsFailWithTheGivenCode) {
    winsys::testing::FailNextCalls("CloseHandle", 2, ERROR_ACCESS_DENIED);
    HANDLE h = winsys::InsertHandle(std::make_shared<Dummy>());
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_TRUE(CloseHandle(h));
}

TEST(DebugOutput, IsCaptured) {
    OutputDebugStringA("narrow\n");
    OutputDebugStringW(u"wide \u00e9");
    auto out = winsys::testing::DebugOutput();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "narrow\n");
    EXPECT_EQ(out[1], "wide \xc3\xa9");
}

}  // namespace
