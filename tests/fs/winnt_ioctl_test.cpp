// The NT directory's control requests: times, boot-time renames, short
// names, file-system names, security blocks, and the change journal and
// file records of its volume.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "fs/ntfs_struct.h"
#include "fs/usn_journal.h"
#include "fs_fixture.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace fs_test {
namespace {

template <class Request>
void Send(i_dir& dir, Request& r) {
    dir.IOCTL(reinterpret_cast<ioctl_request*>(&r));
}

std::u16string PendingRenames() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return u"";
    DWORD type = 0, size = 0;
    std::u16string value;
    if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS &&
        size) {
        value.resize(size / 2);
        RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type,
                         reinterpret_cast<BYTE*>(value.data()), &size);
    }
    RegCloseKey(key);
    for (auto& c : value)
        if (c == 0) c = u'|';
    return value;
}

using NtRequests = DirTest;

TEST_F(NtRequests, StmeHandsTheTimesToSetFileTime) {
    ASSERT_TRUE(Put(u"f", "x"));
    ioctl_stme r{MakeIoctlCode('S', 'T', 'M', 'E'), u"f", 1600000000000, 1500000000000,
                 1700000000000};
    Send(*dir_, r);
    ASSERT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExW((path_ + u"\\f").c_str(), GetFileExInfoStandard, &info));
    auto ms = [](const FILETIME& t) {
        return FileTimeToUnixMs(static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
    };
    EXPECT_EQ(ms(info.ftLastWriteTime), 1600000000000);
    EXPECT_EQ(ms(info.ftCreationTime), 1500000000000);
    EXPECT_EQ(ms(info.ftLastAccessTime), 1700000000000);
}

TEST_F(NtRequests, PdrnSchedulesOnlyLocalPaths) {
    ASSERT_TRUE(Put(u"f", "x"));
    const std::u16string before = PendingRenames();
    ioctl_pdrn unc{MakeIoctlCode('P', 'D', 'R', 'N'), u"\\\\server\\share\\f", nullptr};
    Send(*dir_, unc);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kRenameError);
    EXPECT_EQ(PendingRenames(), before);
    ioctl_pdrn del{MakeIoctlCode('P', 'D', 'R', 'N'), u"f", nullptr};
    Send(*dir_, del);
    ASSERT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    const std::u16string after = PendingRenames();
    EXPECT_NE(after.find(u"\\??\\" + path_ + u"\\f||"), std::u16string::npos) << N(after);
}

TEST_F(NtRequests, ShortNamesEncryptionUnknownRequestsAndFileSystemName) {
    ASSERT_TRUE(Put(u"f", "x"));
    ASSERT_TRUE(Put(u"a long name", "x"));
    ioctl_ssfn ssfn{MakeIoctlCode('S', 'S', 'F', 'N'), u"a long name", u"F~1"};
    Send(*dir_, ssfn);
    EXPECT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    std::unique_ptr<i_dir::iterator> it(dir_->GetIterator(u"a long name"));
    ASSERT_TRUE(it);
    EXPECT_EQ(std::u16string(it->GetShortName()), u"F~1");
    ioctl_ssfn bad{MakeIoctlCode('S', 'S', 'F', 'N'), u"a long name", u"not an 8.3 name"};
    Send(*dir_, bad);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kRenameError);
    ioctl_request unknown{MakeIoctlCode('Z', 'Z', 'Z', 'Z')};
    Send(*dir_, unknown);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kNotSupported);
    ioctl_crpt crpt{MakeIoctlCode('C', 'R', 'P', 'T'), u"f", 1};
    Send(*dir_, crpt);
    EXPECT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    EXPECT_NE(GetFileAttributesW((path_ + u"\\f").c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
    ioctl_crpt missing{MakeIoctlCode('C', 'R', 'P', 'T'), u"missing", 1};
    Send(*dir_, missing);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kFileNotFound);
    // A subfolder is no volume root: the name comes from the volume's.
    ioctl_gfst gfst{MakeIoctlCode('G', 'F', 'S', 'T'), {}};
    Send(*dir_, gfst);
    ASSERT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    EXPECT_EQ(std::u16string(gfst.fileSystem), u"NTFS");
    token_holder token = MakeTokenHolder(nullptr);
    ioctl_gwst gwst{MakeIoctlCode('G', 'W', 'S', 'T'), &token};
    Send(*dir_, gwst);
    EXPECT_FALSE(token);
}

TEST_F(NtRequests, SecurityBlocksTravelBetweenEntries) {
    ASSERT_TRUE(Put(u"a", "x"));
    ASSERT_TRUE(Put(u"b", "y"));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"D:(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)", 1, &sd, nullptr));
    ASSERT_TRUE(SetFileSecurityW((path_ + u"\\a").c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    std::unique_ptr<i_dir::iterator> it(dir_->GetIterator(u"a"));
    ASSERT_TRUE(it && it->IsOk());
    ioctl_grsq grsq{MakeIoctlCode('G', 'R', 'S', 'Q'), nullptr, 0};
    it->IOCTL(reinterpret_cast<ioctl_request*>(&grsq));
    ASSERT_NE(grsq.block, nullptr);
    std::unique_ptr<unsigned char[]> block(grsq.block);
    // A length shorter than the block claims is refused and writes nothing.
    ioctl_srsq cut{MakeIoctlCode('S', 'R', 'S', 'Q'), u"b", block.get(), grsq.length - 1};
    Send(*dir_, cut);
    EXPECT_TRUE(dir_->TakeLastError().IsSet());
    ioctl_srsq whole{MakeIoctlCode('S', 'R', 'S', 'Q'), u"b", block.get(), grsq.length};
    Send(*dir_, whole);
    EXPECT_TRUE(dir_->IsOk());
    FileSecuritySet a, b;
    a.ReadFrom((path_ + u"\\a").c_str());
    b.ReadFrom((path_ + u"\\b").c_str());
    ASSERT_GT(a.Entry(0).size, 0u);
    ASSERT_EQ(a.Entry(0).size, b.Entry(0).size);
    EXPECT_EQ(std::memcmp(a.Entry(0).descriptor, b.Entry(0).descriptor, a.Entry(0).size), 0);
    // At the end of the listing nothing is answered.
    it->Next();
    ioctl_grsq end{MakeIoctlCode('G', 'R', 'S', 'Q'), nullptr, 7};
    it->IOCTL(reinterpret_cast<ioctl_request*>(&end));
    EXPECT_EQ(end.block, nullptr);
    EXPECT_EQ(end.length, 7u);
}

// A USN_RECORD_V2 with only its length and USN.
std::vector<unsigned char> UsnRecord(std::int64_t usn) {
    std::vector<unsigned char> r(64, 0);
    const std::uint32_t length = 64;
    std::memcpy(r.data(), &length, 4);
    std::memcpy(r.data() + 24, &usn, 8);
    return r;
}

class Journal : public DirTest {
protected:
    std::unique_ptr<UsnJournal> Open() {
        std::unique_ptr<UsnJournal> journal;
        ioctl_usnj r{MakeIoctlCode('U', 'S', 'N', 'J'), &journal};
        Send(*dir_, r);
        EXPECT_TRUE(dir_->IsOk()) << dir_->PeekLastError().ToUtf8String();
        return journal;
    }
};

TEST_F(Journal, AfterItsDeletionTheRequestFailsWith1179) {
    auto active = Open();
    ASSERT_TRUE(active);
    WCHAR name[MAX_PATH];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", name, MAX_PATH));
    std::u16string device = name;
    device.pop_back();  // the volume itself
    HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    DELETE_USN_JOURNAL_DATA del{active->GetJournalData().journalId, USN_DELETE_FLAG_DELETE};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_DELETE_USN_JOURNAL, &del, sizeof del, nullptr, 0,
                                &got, nullptr));
    std::unique_ptr<UsnJournal> journal;
    ioctl_usnj r{MakeIoctlCode('U', 'S', 'N', 'J'), &journal};
    Send(*dir_, r);
    Common::Error e = dir_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kReadError);
    ASSERT_TRUE(e.GetCause().Head());
    EXPECT_EQ(e.GetCause().Head()->size, 0x80070000u | ERROR_JOURNAL_NOT_ACTIVE);
    EXPECT_EQ(journal, nullptr);
    // Made again, for the tests that follow.
    CREATE_USN_JOURNAL_DATA create{0, 0};
    EXPECT_TRUE(DeviceIoControl(volume, FSCTL_CREATE_USN_JOURNAL, &create, sizeof create, nullptr,
                                0, &got, nullptr));
    CloseHandle(volume);
}

TEST_F(Journal, ReadersStartInTheValidRangeAndCheckContinuity) {
    winsys::testing::UsnJournalScript script;
    script.firstUsn = 100;
    script.lowestValidUsn = 200;
    script.nextUsn = 500;
    script.records = {UsnRecord(200), UsnRecord(300), UsnRecord(400)};
    winsys::testing::LoadUsnJournal(u'C', script);
    auto journal = Open();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->GetJournalData().lowestValidUsn, 200);
    std::unique_ptr<UsnJournalReader> reader;
    ASSERT_FALSE(journal->CreateReader(0, reader).IsSet());
    std::vector<std::int64_t> seen;
    while (const unsigned char* record = reader->Read()) {
        std::int64_t usn = 0;
        std::memcpy(&usn, record + 24, 8);
        seen.push_back(usn);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{200, 300, 400}));
    EXPECT_EQ(reader->Read(), nullptr);  // polled again: nothing new
    // Below the range: an error, the holder as it was.
    UsnJournalReader* held = reader.get();
    EXPECT_EQ(journal->CreateReader(150, reader).GetCode(), FileErrors::kUsnNoData);
    EXPECT_EQ(reader.get(), held);
    // A start that the journal no longer holds.
    ASSERT_FALSE(journal->CreateReader(250, reader).IsSet());
    try {
        reader->Read();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), FileErrors::kUsnEntryNotFound);
    }
    ASSERT_FALSE(journal->CreateReader(450, reader).IsSet());
    EXPECT_THROW(reader->Read(), Common::Error);
}

TEST_F(Journal, DamagedJournalRecordsAreErrors) {
    winsys::testing::UsnJournalScript script;
    script.nextUsn = 900;
    auto zero = UsnRecord(100);
    std::memset(zero.data(), 0, 4);
    script.records = {zero};
    winsys::testing::LoadUsnJournal(u'C', script);
    auto journal = Open();
    ASSERT_TRUE(journal);
    std::unique_ptr<UsnJournalReader> reader;
    ASSERT_FALSE(journal->CreateReader(100, reader).IsSet());
    EXPECT_THROW(reader->Read(), Common::Error);
}

TEST_F(Journal, FileRecordsGiveNameAndParent) {
    dir_->CreateDir(u"sub", nullptr);
    std::unique_ptr<FileRecordInfoReader> records;
    ioctl_frei r{MakeIoctlCode('F', 'R', 'E', 'I'), &records};
    Send(*dir_, r);
    ASSERT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    ASSERT_TRUE(records);
    struct stat sub {
    }, folder{};
    ASSERT_EQ(::lstat((host_ + "/sub").c_str(), &sub), 0);
    ASSERT_EQ(::lstat(host_.c_str(), &folder), 0);
    FileRecordInfo info;
    ASSERT_FALSE(records->GetFileRecordInfo(sub.st_ino, info).IsSet());
    EXPECT_EQ(info.name, u"sub");
    EXPECT_EQ(info.parent, static_cast<std::uint64_t>(folder.st_ino));
    // Past the last record of the volume.
    EXPECT_TRUE(records->GetFileRecordInfo(~0ull, info).IsSet());
}

}  // namespace
}  // namespace fs_test
