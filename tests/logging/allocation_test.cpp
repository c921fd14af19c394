// Writing a record to a file channel allocates nothing once the channel's
// line buffer has grown to the line's size: the record lives on the
// writer's stack and every piece is formatted into its inline buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "support/logging/logging_test_util.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* TryAllocate(std::size_t size, std::size_t alignment = 0) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* Allocate(std::size_t size, std::size_t alignment = 0) {
    if (void* p = TryAllocate(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every form of the whole test program's allocations goes through here (the
// forms left out would pair the library's new with this delete); only those
// made while g_counting is set are counted.
void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return TryAllocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return TryAllocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return TryAllocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return TryAllocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

using namespace Logging;

class AllocationTest : public logtest::LoggingTest {};

TEST_F(AllocationTest, FileChannelRecordsAllocateNothingOnceWarm) {
    logtest::MakeFolder("C:\\logs");
    _log_file_channel_config c =
        logtest::FileStruct("C:\\logs\\quiet.log", INFORMATION, OF_DEFAULT, 0xFFFFFFFF, false);
    ASSERT_EQ(0u, TuneChannel("quiet", &c));
    // The first records open the file, find the name's counter and grow the
    // line buffer past any line below.
    for (int i = 0; i < 3; ++i)
        WriteFormat("quiet", INFORMATION, "warm-up record %d: %s", 1000000 + i, "padding text");

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 100; ++i) {
        WriteFormat("quiet", INFORMATION, "record %d: %s", i, "the quick brown fox");
        WriteText("quiet", WARNING, "a text record", 13);
        WriteFormat("quiet", DEBUG_TRACE, "filtered %d", i);  // below the channel's level
    }
    g_counting = false;
    EXPECT_EQ(0, g_allocations.load());

    std::string text = logtest::ReadMachineFile("C:\\logs\\quiet.log");
    EXPECT_NE(std::string::npos, text.find("record 99: the quick brown fox\r\n"));
    EXPECT_EQ(std::string::npos, text.find("filtered"));
}
