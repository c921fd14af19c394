// Failures of Windows and native calls reach the file layer's codes; a
// deny-write open in another process is seen as a sharing violation.
#include <sys/wait.h>
#include <unistd.h>

#include "fs/file_utils.h"
#include "fs_fixture.h"
#include "winsys/windows.h"

using fs_test::DirTest;
using fs_test::N;

namespace {

class FsErrors : public DirTest {};

std::uint32_t CauseCode(const Common::Error& e) {
    Common::Error c = e.GetCause();
    return c.Head() ? c.Head()->size : 0;  // the system code of the cause record
}

}  // namespace

TEST_F(FsErrors, WindowsErrorsOfOpensMapToLayerCodes) {
    ASSERT_TRUE(Put(u"f", "data"));
    struct Row {
        DWORD windows;
        std::uint32_t code;
    };
    const Row rows[] = {{5, FileErrors::kAccessDenied}, {32, FileErrors::kLockFailed},
                        {2, FileErrors::kFileNotFound}, {3, FileErrors::kPathNotFound},
                        {112, FileErrors::kDiskFull},   {53, FileErrors::kNetworkDisconnected},
                        {87, FileErrors::kOpenError}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.windows);
        winsys::testing::FailNextCalls("CreateFileW", 1, r.windows);
        std::unique_ptr<si_file> f(dir_->OpenI(u"f", false));
        EXPECT_FALSE(f);
        Common::Error e = dir_->TakeLastError();
        EXPECT_EQ(e.GetCode(), r.code);
        EXPECT_EQ(e.GetParamNames(), "function,path,$module");
        EXPECT_STREQ(e.GetString("function"), "OpenFileW");
        EXPECT_EQ(CauseCode(e), 0x80070000u | r.windows);
    }
    // A failed creation names its own function and default.
    winsys::testing::FailNextCalls("CreateFileW", 1, 87);
    std::unique_ptr<rio_file> c(dir_->CreateIO(u"g", false, nullptr));
    Common::Error e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kCreateError);
    EXPECT_STREQ(e.GetString("function"), "CreateFileW");
}

TEST_F(FsErrors, FileOperationsKeepTheFirstError) {
    ASSERT_TRUE(Put(u"f", "0123456789"));
    std::unique_ptr<rio_file> f(dir_->OpenIO(u"f", false));
    ASSERT_TRUE(f);
    winsys::testing::FailNextCalls("ReadFile", 1, 5);
    char b[4];
    std::uint32_t n = 7;
    f->Read(b, 4, &n);
    EXPECT_EQ(n, 0u);
    f->Read(b, 4, &n);  // does nothing while the error is held
    EXPECT_EQ(n, 0u);
    Common::Error e = f->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kAccessDenied);
    EXPECT_STREQ(e.GetString("function"), "ReadFile");
    EXPECT_STREQ(e.Head()->location.function, "win32_file::Read");
    f->Read(b, 4, &n);
    EXPECT_EQ(n, 4u);

    // Disk full halves the chunk down to nothing and records no error; the
    // exact write then says the disk is full.
    winsys::testing::FailNextCalls("WriteFile", 100, 112);
    f->Write("abcd", 4);
    e = f->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kDiskFull);
    EXPECT_STREQ(e.Head()->location.function, "o_file::Write");
    winsys::testing::ClearFailures();

    // A read lock violation is tried once more.
    winsys::testing::FailNextCalls("ReadFile", 1, 33);
    f->SeekBegin(0);
    f->Read(b, 4);
    EXPECT_TRUE(f->IsOk());
    EXPECT_EQ(std::string(b, 4), "0123");

    // Unknown control requests: not supported unless an error is held.
    ioctl_request r{MakeIoctlCode('X', 'X', 'X', 'X')};
    f->IOCTL(&r);
    EXPECT_EQ(f->TakeLastError().GetCode(), FileErrors::kNotSupported);
}

TEST_F(FsErrors, DirectoryCallFailures) {
    ASSERT_TRUE(Put(u"f", "x"));
    winsys::testing::FailNextCalls("DeleteFileW", 1, 32);
    dir_->Remove(u"f");
    Common::Error e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kLockFailed);
    EXPECT_STREQ(e.GetString("function"), "DeleteFileW");

    // Access denied on a file that is really gone: "does not exist", with the
    // access-denied cause.
    winsys::testing::FailNextCalls("DeleteFileW", 1, 5);
    dir_->Remove(u"missing");
    e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kFileNotFound);
    EXPECT_EQ(CauseCode(e), 0x80070005u);

    dir_->Rename(u"f", u"x*y");
    e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kRenameError);
    EXPECT_EQ(CauseCode(e), 0x80070000u | 123);

    winsys::testing::FailNextCalls("CreateDirectoryW", 1, 183);
    dir_->CreateDir(u"d", nullptr);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kAlreadyExists);

    winsys::testing::FailNextCalls("GetDiskFreeSpaceExW", 1, 5);  // retried on the volume
    std::uint64_t total = 0, free = 0, avail = 0;
    dir_->GetDriveSize(&total, &free, &avail);
    EXPECT_TRUE(dir_->IsOk());
    EXPECT_GT(total, 0u);
    winsys::testing::FailNextCalls("GetDiskFreeSpaceExW", 1, 21);
    dir_->GetDriveSize(&total, &free, &avail);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kDriveNotReady);
    EXPECT_EQ(total, 0u);
}

TEST_F(FsErrors, NtStatusesOfTheListing) {
    ASSERT_TRUE(Put(u"a", "1"));
    ASSERT_TRUE(Put(u"b", "2"));
    // A file system that rejects class 37: the listing goes on with class 3.
    winsys::testing::FailNextCalls("NtQueryDirectoryFile", 1, 0xC0000148u);
    {
        std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
        ASSERT_TRUE(it);
        EXPECT_EQ(N(it->GetName()), "a");
        EXPECT_EQ(it->InodeId(), 0u);
        it->Next();
        EXPECT_EQ(N(it->GetName()), "b");
    }
    // A status without a Windows error: the status itself is a cause.
    winsys::testing::FailNextCalls("NtQueryDirectoryFile", 1, 0xC0001234u);
    std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
    EXPECT_FALSE(it);
    Common::Error e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kReadError);
    EXPECT_EQ(CauseCode(e), 0xC0001234u | 0x10000000u);  // the status, marked as one
    // A known status maps through its Windows error.
    winsys::testing::FailNextCalls("NtCreateFile", 1, 5);
    it.reset(dir_->GetIterator());
    EXPECT_FALSE(it);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kAccessDenied);
}

TEST_F(FsErrors, DenyWriteInAnotherProcessIsASharingViolation) {
    ASSERT_TRUE(Put(u"shared.log", "x"));
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Opened for writing, denying writes (and reads) to others.
        std::unique_ptr<rio_dir> cur(OpenCurrentDir());
        std::unique_ptr<rio_dir> dir(cur->OpenDir(path_.c_str()));
        std::unique_ptr<rio_file> f(dir->OpenIO(u"shared.log", false));
        char c = f ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::unique_ptr<rio_file> f(dir_->OpenIO(u"shared.log", true));
    EXPECT_FALSE(f);
    Common::Error e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kLockFailed);
    EXPECT_EQ(CauseCode(e), 0x80070000u | 32);
    (void)!::write(done[1], &c, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::unique_ptr<rio_file> again(dir_->OpenIO(u"shared.log", true));
    EXPECT_TRUE(again);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(FsErrors, NothingEscapesTheMachine) {
    // ".." stops at the machine root, where plain names are refused.
    std::unique_ptr<rio_dir> up(dir_->OpenDir(u"..\\..\\..\\.."));
    ASSERT_TRUE(up);
    EXPECT_EQ(N(up->GetPath()), "");
    std::unique_ptr<rio_dir> etc(up->OpenDir(u"etc"));
    EXPECT_FALSE(etc);
    EXPECT_EQ(up->TakeLastError().GetCode(), FileErrors::kOpenError);
    // Host paths name nothing of the machine.
    std::unique_ptr<si_file> passwd(current_->OpenI(u"/etc/passwd", true));
    EXPECT_FALSE(passwd);
    EXPECT_TRUE(current_->TakeLastError().IsSet());
    // A link that leads out of the machine is listed but not followed.
    ASSERT_EQ(::symlink("/etc", (host_ + "/out").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (host_ + "/outfile").c_str()), 0);
    std::unique_ptr<rio_dir> out(dir_->OpenDir(u"out"));
    std::unique_ptr<si_file> viaDir(out->OpenI(u"passwd", true));
    EXPECT_FALSE(viaDir);
    EXPECT_EQ(out->TakeLastError().GetCode(), FileErrors::kAccessDenied);
    std::unique_ptr<si_file> viaLink(dir_->OpenI(u"outfile", true));
    EXPECT_FALSE(viaLink);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kAccessDenied);
    std::unique_ptr<i_dir::iterator> outList(out->GetIterator());
    EXPECT_FALSE(outList);
    EXPECT_TRUE(dir_->IsOk());
    EXPECT_EQ(out->TakeLastError().GetCode(), FileErrors::kAccessDenied);
    int seen = 0;
    FileUtils::EnumerateFilesInDirectory(
        path_,
        [&](const std::u16string&, const std::u16string&) {
            ++seen;
            return false;
        },
        true, true);
    EXPECT_EQ(seen, 0);
    // A junction cannot point outside either.
    dir_->CreateSymLink(u"j", u"\\\\server\\share", 0, nullptr);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kNetworkDisconnected);
}
