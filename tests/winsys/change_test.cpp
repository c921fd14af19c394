#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "file_fixture.h"
#include "inotify_overflow.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;

class ChangeTest : public FileTest {};

// A change handle fires on a change, stays signalled through waits until
// FindNextChangeNotification, and takes part in a wait with other handles.
TEST_F(ChangeTest, HandleSignalsStaysSignalledAndRearms) {
    HANDLE h = FindFirstChangeNotificationW(
        dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {event, h};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 50), WAIT_TIMEOUT);

    ASSERT_TRUE(CreateDirectoryW(P("sub").c_str(), nullptr));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // still signalled

    ASSERT_TRUE(FindNextChangeNotification(h));
    EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT);
    ASSERT_TRUE(RemoveDirectoryW(P("sub").c_str()));
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);

    ASSERT_TRUE(FindCloseChangeNotification(h));
    EXPECT_FALSE(FindNextChangeNotification(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

// The filter decides what fires: a file write is no name change, and a
// folder below is only seen with a watched subtree (also one made later).
TEST_F(ChangeTest, FilterAndSubtree) {
    ASSERT_TRUE(CreateDirectoryW(P("a").c_str(), nullptr));
    ASSERT_TRUE(Put(P("f.txt"), "x"));
    HANDLE names = FindFirstChangeNotificationW(dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    HANDLE writes =
        FindFirstChangeNotificationW(dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
    HANDLE tree = FindFirstChangeNotificationW(dir_.c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(names, INVALID_HANDLE_VALUE);
    ASSERT_NE(writes, INVALID_HANDLE_VALUE);
    ASSERT_NE(tree, INVALID_HANDLE_VALUE);

    ASSERT_TRUE(Put(P("f.txt"), "longer"));
    EXPECT_EQ(WaitForSingleObject(writes, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(names, 100), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(tree, 0), WAIT_TIMEOUT);

    ASSERT_TRUE(Put(P("a\\inner.txt"), "y"));
    EXPECT_EQ(WaitForSingleObject(tree, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(names, 100), WAIT_TIMEOUT);

    // A folder made inside the tree is watched too.
    ASSERT_TRUE(CreateDirectoryW(P("a\\new").c_str(), nullptr));
    Sleep(100);
    ASSERT_TRUE(FindNextChangeNotification(tree));
    ASSERT_TRUE(Put(P("a\\new\\deep.txt"), "z"));
    EXPECT_EQ(WaitForSingleObject(tree, 5000), WAIT_OBJECT_0);

    for (HANDLE h : {names, writes, tree}) FindCloseChangeNotification(h);
}

TEST_F(ChangeTest, BadArguments) {
    struct Case {
        std::u16string path;
        DWORD filter;
        DWORD error;
    } cases[] = {
        {P("missing"), FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_FILE_NOT_FOUND},
        {P("missing\\deeper"), FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
        {P("file.txt"), FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_DIRECTORY},
        {dir_, 0, ERROR_INVALID_PARAMETER},
        {dir_, 0x80000000u, ERROR_INVALID_PARAMETER},
    };
    ASSERT_TRUE(Put(P("file.txt"), "x"));
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindFirstChangeNotificationW(c.path.c_str(), FALSE, c.filter),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(FindCloseChangeNotification(nullptr));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(FindNextChangeNotification(event));  // not a change handle
    CloseHandle(event);
}

std::vector<std::pair<DWORD, std::u16string>> Parse(const unsigned char* buffer, DWORD bytes) {
    std::vector<std::pair<DWORD, std::u16string>> out;
    DWORD at = 0;
    while (bytes != 0) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
        out.emplace_back(info->Action,
                         std::u16string(info->FileName, info->FileNameLength / sizeof(WCHAR)));
        if (info->NextEntryOffset == 0) break;
        EXPECT_EQ(info->NextEntryOffset % 4, 0u);
        at += info->NextEntryOffset;
    }
    return out;
}

// Records of added, renamed and removed names, in order; changes between
// calls are kept for the next call; too small a buffer gives 0 bytes.
TEST_F(ChangeTest, ReadDirectoryChangesRecords) {
    HANDLE dir =
        Open(dir_, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE) << GetLastError();
    alignas(DWORD) unsigned char buffer[4096];
    DWORD bytes = 0;
    const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;

    std::thread maker([&] {
        Sleep(100);
        ASSERT_TRUE(Put(P("one.txt"), ""));
    });
    ASSERT_TRUE(
        ReadDirectoryChangesW(dir, buffer, sizeof buffer, FALSE, filter, &bytes, nullptr, nullptr))
        << GetLastError();
    maker.join();
    auto records = Parse(buffer, bytes);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], std::make_pair(DWORD{FILE_ACTION_ADDED}, std::u16string(u"one.txt")));

    // Made while nobody reads: kept for the next call.
    ASSERT_TRUE(MoveFileW(P("one.txt").c_str(), P("two.txt").c_str()));
    ASSERT_TRUE(DeleteFileW(P("two.txt").c_str()));
    Sleep(200);
    ASSERT_TRUE(
        ReadDirectoryChangesW(dir, buffer, sizeof buffer, FALSE, filter, &bytes, nullptr, nullptr));
    records = Parse(buffer, bytes);
    std::vector<std::pair<DWORD, std::u16string>> want = {
        {FILE_ACTION_RENAMED_OLD_NAME, u"one.txt"},
        {FILE_ACTION_RENAMED_NEW_NAME, u"two.txt"},
        {FILE_ACTION_REMOVED, u"two.txt"},
    };
    EXPECT_EQ(records, want);

    ASSERT_TRUE(Put(P("a-rather-long-file-name.txt"), ""));
    Sleep(200);
    ASSERT_TRUE(ReadDirectoryChangesW(dir, buffer, 16, FALSE, filter, &bytes, nullptr, nullptr));
    EXPECT_EQ(bytes, 0u);

    OVERLAPPED ov{};
    EXPECT_FALSE(
        ReadDirectoryChangesW(dir, buffer, sizeof buffer, FALSE, filter, &bytes, &ov, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(dir);

    HANDLE file = Open(P("a-rather-long-file-name.txt"), GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(ReadDirectoryChangesW(file, buffer, sizeof buffer, FALSE, filter, &bytes, nullptr,
                                       nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(file);
}

// The inotify instances the process holds open.
int InotifyInstances() {
    int count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path(), linkError).string() == "anon_inode:inotify")
            ++count;
    }
    return count;
}

// Change handles and watched folder handles of many folders take one
// inotify instance of the process between them (the user's limit of
// instances is shared by all of the user's processes).
TEST_F(ChangeTest, HandlesShareOneInotifyInstance) {
    std::vector<HANDLE> handles;
    for (int i = 0; i < 20; ++i) {
        std::u16string folder = P("d" + std::to_string(i));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        HANDLE h =
            FindFirstChangeNotificationW(folder.c_str(), i % 2, FILE_NOTIFY_CHANGE_FILE_NAME);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        handles.push_back(h);
    }
    EXPECT_EQ(InotifyInstances(), 1);
    ASSERT_TRUE(Put(P("d7\\f.txt"), ""));
    EXPECT_EQ(WaitForSingleObject(handles[7], 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(handles[6], 0), WAIT_TIMEOUT);
    for (HANDLE h : handles) FindCloseChangeNotification(h);
    EXPECT_EQ(InotifyInstances(), 1);  // kept for the process
}

// Handles on one folder share its inotify watch: each keeps its own filter,
// and closing one (the first, or the one whose subtree holds the other's
// folder) leaves the others working.
TEST_F(ChangeTest, HandlesOnOneFolderKeepTheirOwnFilters) {
    ASSERT_TRUE(CreateDirectoryW(P("a").c_str(), nullptr));
    ASSERT_TRUE(Put(P("f.txt"), "x"));
    HANDLE names = FindFirstChangeNotificationW(dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    HANDLE attributes =
        FindFirstChangeNotificationW(dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_ATTRIBUTES);
    ASSERT_NE(names, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(attributes, INVALID_HANDLE_VALUE) << GetLastError();

    ASSERT_TRUE(SetFileAttributesW(P("f.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(WaitForSingleObject(attributes, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(names, 100), WAIT_TIMEOUT);
    ASSERT_TRUE(FindNextChangeNotification(attributes));

    ASSERT_TRUE(MoveFileW(P("f.txt").c_str(), P("g.txt").c_str()));
    EXPECT_EQ(WaitForSingleObject(names, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(attributes, 100), WAIT_TIMEOUT);

    // The first handle goes; the second still sees its changes.
    ASSERT_TRUE(FindCloseChangeNotification(names));
    ASSERT_TRUE(SetFileAttributesW(P("g.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(WaitForSingleObject(attributes, 5000), WAIT_OBJECT_0);

    // A new handle on the folder, then the older one goes.
    names = FindFirstChangeNotificationW(dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(names, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(FindCloseChangeNotification(attributes));
    ASSERT_TRUE(MoveFileW(P("g.txt").c_str(), P("h.txt").c_str()));
    EXPECT_EQ(WaitForSingleObject(names, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(FindCloseChangeNotification(names));

    // A subtree handle and a handle on a folder inside it: closing the
    // subtree handle keeps the inner folder watched for the other.
    HANDLE tree = FindFirstChangeNotificationW(dir_.c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
    HANDLE inner =
        FindFirstChangeNotificationW(P("a").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(tree, INVALID_HANDLE_VALUE);
    ASSERT_NE(inner, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Put(P("a\\one.txt"), ""));
    EXPECT_EQ(WaitForSingleObject(tree, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(inner, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(FindNextChangeNotification(inner));
    ASSERT_TRUE(FindCloseChangeNotification(tree));
    ASSERT_TRUE(Put(P("a\\two.txt"), ""));
    EXPECT_EQ(WaitForSingleObject(inner, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(FindCloseChangeNotification(inner));
}

// A folder moved out of a watched subtree is no longer watched; one moved
// within it is watched under its new name.
TEST_F(ChangeTest, SubtreeFollowsFoldersMovedInAndOut) {
    ASSERT_TRUE(CreateDirectoryW(P("in").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(P("in\\sub").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(P("out").c_str(), nullptr));
    HANDLE tree = FindFirstChangeNotificationW(P("in").c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(tree, INVALID_HANDLE_VALUE);
    // The mark: a watched folder outside the tree. The host's changes are
    // taken in their order, so once a file made in the mark after some
    // step has signalled its handle, the step's changes have been taken
    // too (and the tree's watches follow its moves).
    ASSERT_TRUE(CreateDirectoryW(P("mark").c_str(), nullptr));
    HANDLE mark =
        FindFirstChangeNotificationW(P("mark").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(mark, INVALID_HANDLE_VALUE);
    int marks = 0;
    auto settled = [&] {
        if (!Put(P("mark\\" + std::to_string(++marks)), "")) return false;
        const bool seen = WaitForSingleObject(mark, 5000) == WAIT_OBJECT_0;
        return FindNextChangeNotification(mark) && seen;
    };

    ASSERT_TRUE(MoveFileW(P("in\\sub").c_str(), P("in\\renamed").c_str()));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(FindNextChangeNotification(tree));
    ASSERT_TRUE(Put(P("in\\renamed\\f.txt"), ""));
    EXPECT_EQ(WaitForSingleObject(tree, 5000), WAIT_OBJECT_0);

    ASSERT_TRUE(MoveFileW(P("in\\renamed").c_str(), P("out\\gone").c_str()));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(FindNextChangeNotification(tree));
    ASSERT_TRUE(Put(P("out\\gone\\g.txt"), ""));
    ASSERT_TRUE(settled());
    EXPECT_EQ(WaitForSingleObject(tree, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(FindCloseChangeNotification(mark));
    ASSERT_TRUE(FindCloseChangeNotification(tree));
}

// When the kernel loses changes, every change handle is signalled (its
// folder may have changed) and ReadDirectoryChangesW reports the loss.
TEST_F(ChangeTest, LostChangesReachEveryHandle) {
    if (!winsys_test::InotifyQueueCanOverflow()) GTEST_SKIP() << "inotify queue too long";
    ASSERT_TRUE(CreateDirectoryW(P("busy").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(P("quiet").c_str(), nullptr));
    ASSERT_TRUE(Put(P("busy\\a"), ""));
    ASSERT_TRUE(Put(P("busy\\b"), ""));
    HANDLE busy =
        FindFirstChangeNotificationW(P("busy").c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_ACCESS);
    HANDLE quiet =
        FindFirstChangeNotificationW(P("quiet").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    ASSERT_NE(quiet, INVALID_HANDLE_VALUE);
    HANDLE folder = Open(P("quiet"), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    alignas(DWORD) unsigned char buffer[4096];
    DWORD bytes = 1234;
    BOOL read = FALSE;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        read = ReadDirectoryChangesW(folder, buffer, sizeof buffer, FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME, &bytes, nullptr, nullptr);
        returned.store(true);
    });
    Sleep(200);  // the reader waits

    winsys_test::OverflowInotifyQueue(Host(P("busy\\a")), Host(P("busy\\b")));
    EXPECT_EQ(WaitForSingleObject(quiet, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(busy, 5000), WAIT_OBJECT_0);
    for (int i = 0; i < 50 && !returned.load(); ++i) Sleep(100);
    if (!returned.load()) {  // lets a stuck reader return
        EXPECT_TRUE(Put(P("quiet\\release.txt"), ""));
    }
    reader.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(bytes, 0u);
    CloseHandle(folder);
    FindCloseChangeNotification(busy);
    FindCloseChangeNotification(quiet);
}

}  // namespace
