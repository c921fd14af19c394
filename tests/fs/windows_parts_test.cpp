// Win32 file retry rules, no-cache writes, token substitution and the NTFS
// records.
#include <cstring>

#include "fs/ntfs_struct.h"
#include "fs/token_substitution.h"
#include "fs_fixture.h"

using fs_test::DirTest;
using fs_test::N;

namespace {
class Win32Parts : public DirTest {};
}  // namespace

TEST_F(Win32Parts, ReadGivesUpAtTheSmallestChunk) {
    ASSERT_TRUE(Put(u"f", std::string(8192, 'x')));
    std::unique_ptr<rio_file> f(dir_->OpenIO(u"f", false));
    std::vector<char> buffer(1 << 20);
    std::uint32_t n = 0;
    // ERROR_NO_SYSTEM_RESOURCES: 1 MiB, 512 KiB ... 4096, then recorded.
    winsys::testing::FailNextCalls("ReadFile", 9, 1450);
    f->Read(buffer.data(), 1 << 20, &n);
    EXPECT_EQ(f->TakeLastError().GetCode(), FileErrors::kReadError);
    winsys::testing::FailNextCalls("ReadFile", 8, 1450);  // the ninth try works
    f->SeekBegin(0);
    f->Read(buffer.data(), 1 << 20, &n);
    EXPECT_TRUE(f->IsOk()) << f->PeekLastError().ToUtf8String();
    EXPECT_EQ(n, 8192u);
}

TEST_F(Win32Parts, NoCacheWritesWholeSectors) {
    auto* nt = dynamic_cast<winnt_dir*>(dir_.get());
    std::unique_ptr<win32_nocache_file> early(nt->OpenNoCache(u"nc", 0, false));
    EXPECT_FALSE(early);  // the sector size is not known yet
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kNotSupported);
    EXPECT_EQ(nt->GetSectorSize(), 512u);
    std::unique_ptr<win32_nocache_file> f(nt->OpenNoCache(u"nc", 0, false));
    ASSERT_TRUE(f) << dir_->PeekLastError().ToUtf8String();
    std::uint32_t n = 0;
    f->Write(std::string(1000, 'a').data(), 1000, &n);
    EXPECT_EQ(n, 512u);
    EXPECT_TRUE(f->IsOk());
    EXPECT_EQ(f->GetSize(), 512u);
}

TEST_F(Win32Parts, ControlRequestsOfFilesAndDirectories) {
    ASSERT_TRUE(Put(u"f", "abc"));
    std::unique_ptr<rio_file> f(dir_->OpenIO(u"f", false));
    // Times: 0 leaves the last-write time.
    std::unique_ptr<i_dir::iterator> before(dir_->GetIterator(u"f"));
    const std::int64_t written = before->GetLastWriteTime();
    ioctl_sftm times{MakeIoctlCode('S', 'F', 'T', 'M'), 0, 1500000000000LL, 1600000000000LL};
    f->IOCTL(reinterpret_cast<ioctl_request*>(&times));
    EXPECT_TRUE(f->IsOk()) << f->PeekLastError().ToUtf8String();
    std::unique_ptr<i_dir::iterator> after(dir_->GetIterator(u"f"));
    EXPECT_EQ(after->GetLastWriteTime(), written);
    EXPECT_EQ(after->GetLastAccessTime(), 1600000000000LL);
    // A raw request reports through its own field only.
    ioctl_wioc raw{MakeIoctlCode('W', 'I', 'O', 'C'), 0x00090000u, nullptr, 0, nullptr, 0, 0, 0};
    f->IOCTL(reinterpret_cast<ioctl_request*>(&raw));
    EXPECT_TRUE(f->IsOk());
    EXPECT_EQ(raw.windowsError, static_cast<std::uint32_t>(ERROR_INVALID_FUNCTION));

    // The volume position: a position off a sector boundary is refused; the
    // machine's file system has no retrieval pointers.
    ioctl_gsec where{MakeIoctlCode('G', 'S', 'E', 'C'), 0, 0, 0};
    f->SeekBegin(4097);
    f->IOCTL(reinterpret_cast<ioctl_request*>(&where));
    EXPECT_EQ(f->TakeLastError().GetCode(), FileErrors::kEndOfFile);
    f->SeekBegin(0);
    f->IOCTL(reinterpret_cast<ioctl_request*>(&where));
    EXPECT_EQ(f->TakeLastError().GetCode(), FileErrors::kNotSupported);
    EXPECT_EQ(where.valid, 0);

    ioctl_gsyp path{MakeIoctlCode('G', 'S', 'Y', 'P'), nullptr};
    dir_->IOCTL(reinterpret_cast<ioctl_request*>(&path));
    EXPECT_EQ(N(path.path), N(path_) + "\\");
    f.reset();  // it denies every other open
    ioctl_ofbs backup{MakeIoctlCode('O', 'F', 'B', 'S'), u"f", 1, nullptr};
    dir_->IOCTL(reinterpret_cast<ioctl_request*>(&backup));
    std::unique_ptr<win32_file> opened(backup.file);
    ASSERT_TRUE(opened) << dir_->PeekLastError().ToUtf8String();
    char b[3];
    opened->Read(b, 3);
    EXPECT_EQ(std::string(b, 3), "abc");
    ioctl_request other{MakeIoctlCode('Z', 'Z', 'Z', 'Z')};
    dir_->IOCTL(&other);
    Common::Error e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kNotSupported);
    EXPECT_STREQ(e.Head()->location.function, "i_dir::IOCTL");
}

TEST_F(Win32Parts, LogonTokensAndImpersonation) {
    Common::Error slot = MakeFileError(Common::ErrorLocation{}, FileErrors::kReadError);
    {
        TokenSubstitutionExecutor none(token_holder(), slot);  // no token: nothing happens
        EXPECT_FALSE(slot.IsSet());
    }
    token_holder token;
    Common::Error e = SubstToken::CreateLogonToken(u"nobody\\nouser", u"wrong", token);
    if (e.IsSet()) {
        EXPECT_EQ(e.GetCode(), FileErrors::kInvalidHandle);
        EXPECT_FALSE(token);  // the holder keeps what it had
        EXPECT_STREQ(e.Head()->location.function, "SubstToken::CreateLogonToken");
    }
    ioctl_spwd spwd{MakeIoctlCode('S', 'P', 'W', 'D'), u"nouser", u"wrong", 1};
    dir_->IOCTL(reinterpret_cast<ioctl_request*>(&spwd));
    e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kInvalidHandle);
    EXPECT_FALSE(dynamic_cast<win32_dir*>(dir_.get())->Token());
}

TEST(NtfsStruct, ObjectNames) {
    const std::pair<const char16_t*, const char16_t*> rows[] = {
        {u"C:\\data", u"\\??\\C:\\data"},
        {u"\\\\?\\C:\\data", u"\\??\\C:\\data"},
        {u"\\\\server\\share", u"\\??\\UNC\\server\\share"},
        {u"\\Device\\HarddiskVolume1\\x", u"\\Device\\HarddiskVolume1\\x"},
        {u"", u"\\??\\"},
    };
    for (const auto& [path, nt] : rows) {
        NtObjectAttributes a(path);
        EXPECT_EQ(a.NtPath(), std::u16string(nt));
        EXPECT_EQ(a.Get()->Attributes, 0x240u);
        EXPECT_EQ(a.Get()->ObjectName->Length, a.NtPath().size() * 2);
    }
}

TEST(NtfsStruct, SecuritySetPacksAndRefusesShortBlocks) {
    FileSecuritySet set;
    const unsigned char packed[] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0};
    ASSERT_TRUE(set.Unpack(packed, sizeof packed));
    EXPECT_EQ(set.Entry(2).kind, static_cast<DWORD>(OWNER_SECURITY_INFORMATION));
    EXPECT_EQ(set.Entry(2).size, 3u);
    unsigned char* block = nullptr;
    const std::uint32_t length = set.Pack(&block);
    EXPECT_EQ(length, 16u + 3u);
    EXPECT_EQ(std::memcmp(block, packed, length), 0);
    delete[] block;
    // A size beyond the block is refused, not read past.
    FileSecuritySet other;
    const unsigned char bad[] = {0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    EXPECT_FALSE(other.Unpack(bad, sizeof bad));
    EXPECT_EQ(other.Entry(1).size, 0u);
}
