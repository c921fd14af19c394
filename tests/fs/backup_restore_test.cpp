// Backup through 'BKUP' and restore through 'RSTR': a whole tree restored
// elsewhere reads back identical, and damaged records change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "backup_records.h"
#include "fs/winnt_backup.h"
#include "fs_fixture.h"
#include "support/check_result.h"
#include "winsys/testing_security.h"
#include "winsys/windows.h"

namespace fs_test {
namespace {

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BackupRestore : public DirTest {
protected:
    // The records of one entry of `dir` (null: the directory itself).
    Common::Error Backup(rio_dir* dir, const char16_t* name, RecordTarget& target,
                         std::uint32_t flags = 0, file_backup_handler* handler = nullptr) {
        std::unique_ptr<the_identifier> id(name ? new the_identifier(name) : nullptr);
        ioctl_bkup r{kIoctlBackup, &target, handler, flags, id.get()};
        dir->IOCTL(reinterpret_cast<ioctl_request*>(&r));
        return dir->TakeLastError();
    }
    Common::Error Restore(rio_dir* dir, const char16_t* name, const std::string& file,
                          std::uint32_t flags = 0, file_backup_handler* handler = nullptr,
                          std::uint32_t piece = 65536) {
        RecordSource source(file, piece);
        ioctl_rstr r{kIoctlRestore, &source, handler, flags, name};
        dir->IOCTL(reinterpret_cast<ioctl_request*>(&r));
        return dir->TakeLastError();
    }

    // Backs the tree under `from` up entry by entry into record files and
    // restores it under `to`; folders are restored again after their
    // entries, so their times are the recorded ones.
    [[nodiscard]] ::testing::AssertionResult Copy(rio_dir* from, rio_dir* to) {
        std::vector<std::pair<std::u16string, std::uint32_t>> entries;
        std::unique_ptr<i_dir::iterator> it(from->GetIterator());
        for (; it && it->IsOk(); it->Next()) entries.emplace_back(it->GetName(), it->GetKind());
        for (const auto& [name, kind] : entries) {
            RecordTarget target;
            CHECK_FALSE(Backup(from, name.c_str(), target).IsSet()) << N(name);
            const std::string file = host_ + "/records-" + std::to_string(counter_++);
            target.SaveTo(file);
            const std::string bytes = ReadHost(file);
            Common::Error e = Restore(to, name.c_str(), bytes);
            CHECK_FALSE(e.IsSet()) << N(name) << ": " << e.ToUtf8String();
            if (kind == EntryKind::kDirectory) {
                std::unique_ptr<rio_dir> sub(from->OpenDir(name.c_str()));
                std::unique_ptr<rio_dir> dst(to->OpenDir(name.c_str()));
                CHECK_TRUE(sub && dst);
                CHECK_OK(Copy(sub.get(), dst.get()));
                e = Restore(to, name.c_str(), bytes);
                CHECK_FALSE(e.IsSet()) << N(name) << ": " << e.ToUtf8String();
            }
        }
        return ::testing::AssertionSuccess();
    }

    static std::vector<BYTE> Security(const std::u16string& path) {
        const SECURITY_INFORMATION info =
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        DWORD needed = 0;
        GetFileSecurityW(path.c_str(), info, nullptr, 0, &needed);
        std::vector<BYTE> sd(needed);
        EXPECT_TRUE(GetFileSecurityW(path.c_str(), info, sd.data(), needed, &needed)) << N(path);
        return sd;
    }

    [[nodiscard]] ::testing::AssertionResult ExpectSame(const std::u16string& a,
                                                        const std::u16string& b, bool times) {
        WIN32_FILE_ATTRIBUTE_DATA x{}, y{};
        CHECK_TRUE(GetFileAttributesExW(a.c_str(), GetFileExInfoStandard, &x)) << N(a);
        CHECK_TRUE(GetFileAttributesExW(b.c_str(), GetFileExInfoStandard, &y)) << N(b);
        EXPECT_EQ(x.dwFileAttributes, y.dwFileAttributes) << N(b);
        if (times) {
            EXPECT_EQ(x.ftCreationTime.dwLowDateTime, y.ftCreationTime.dwLowDateTime) << N(b);
            EXPECT_EQ(x.ftCreationTime.dwHighDateTime, y.ftCreationTime.dwHighDateTime) << N(b);
            EXPECT_EQ(x.ftLastWriteTime.dwLowDateTime, y.ftLastWriteTime.dwLowDateTime) << N(b);
            EXPECT_EQ(x.ftLastWriteTime.dwHighDateTime, y.ftLastWriteTime.dwHighDateTime) << N(b);
        }
        EXPECT_EQ(Security(a), Security(b)) << N(b);
        return ::testing::AssertionSuccess();
    }

    [[nodiscard]] ::testing::AssertionResult SetTimes(rio_dir* dir, const char16_t* name,
                                                      std::int64_t ms) {
        ioctl_stme r{MakeIoctlCode('S', 'T', 'M', 'E'), name, ms, ms - 86400000, ms + 1000};
        dir->IOCTL(reinterpret_cast<ioctl_request*>(&r));
        CHECK_TRUE(dir->IsOk()) << dir->TakeLastError().ToUtf8String();
        return ::testing::AssertionSuccess();
    }

    int counter_ = 0;
};

TEST_F(BackupRestore, TreeRestoredElsewhereIsIdentical) {
    dir_->CreateDir(u"src", nullptr);
    dir_->CreateDir(u"dst", nullptr);
    std::unique_ptr<rio_dir> src(dir_->OpenDir(u"src"));
    std::unique_ptr<rio_dir> dst(dir_->OpenDir(u"dst"));
    src->CreateDir(u"a", nullptr);
    std::unique_ptr<rio_dir> a(src->OpenDir(u"a"));
    a->CreateDir(u"b", nullptr);
    std::unique_ptr<rio_dir> b(a->OpenDir(u"b"));
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 9));
    {
        std::unique_ptr<rio_file> f(b->CreateIO(u"big.bin", false, nullptr));
        f->Write(big.data(), static_cast<std::uint32_t>(big.size()));
        std::unique_ptr<rio_file> e(src->CreateIO(u"empty", false, nullptr));
        std::unique_ptr<rio_file> r(src->CreateIO(u"readonly.txt", false, nullptr));
        r->Write("keep", 4);
        std::unique_ptr<rio_file> s(a->CreateIO(u"secured.txt", false, nullptr));
        s->Write("secret", 6);
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"D:(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)(D;;FW;;;S-1-5-21-1-2-3-1002)", 1, &sd,
        nullptr));
    const std::u16string secured = path_ + u"\\src\\a\\secured.txt";
    ASSERT_TRUE(SetFileSecurityW(secured.c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    std::filesystem::create_symlink("a/b/big.bin", host_ + "/src/file.link");
    src->CreateSymLink(u"junction", (path_ + u"\\src\\a").c_str(), 0, nullptr);
    ASSERT_TRUE(src->IsOk()) << src->TakeLastError().ToUtf8String();
    ASSERT_TRUE(SetTimes(b.get(), u"big.bin", 1500000000123));
    ASSERT_TRUE(SetTimes(a.get(), u"secured.txt", 1500000001000));
    ASSERT_TRUE(SetTimes(a.get(), u"b", 1500000002000));
    ASSERT_TRUE(SetTimes(src.get(), u"a", 1500000003000));
    ASSERT_TRUE(SetTimes(src.get(), u"empty", 1500000004000));
    ASSERT_TRUE(SetTimes(src.get(), u"readonly.txt", 1500000005000));
    src->SetDOSAttributes(u"readonly.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

    ASSERT_TRUE(Copy(src.get(), dst.get()));

    const std::u16string s = path_ + u"\\src\\", d = path_ + u"\\dst\\";
    for (const char16_t* name :
         {u"a", u"a\\b", u"a\\b\\big.bin", u"a\\secured.txt", u"empty", u"readonly.txt"})
        ASSERT_TRUE(ExpectSame(s + name, d + name, true));
    for (const char16_t* name : {u"file.link", u"junction"})
        ASSERT_TRUE(ExpectSame(s + name, d + name, false));
    EXPECT_EQ(ReadHost(host_ + "/dst/a/b/big.bin"), big);
    EXPECT_EQ(ReadHost(host_ + "/dst/a/secured.txt"), "secret");
    EXPECT_EQ(ReadHost(host_ + "/dst/readonly.txt"), "keep");
    EXPECT_EQ(std::filesystem::file_size(host_ + "/dst/empty"), 0u);
    EXPECT_EQ(std::filesystem::read_symlink(host_ + "/dst/file.link"), "a/b/big.bin");
    EXPECT_TRUE(std::filesystem::is_symlink(host_ + "/dst/junction"));
    EXPECT_EQ(std::filesystem::canonical(host_ + "/dst/junction"),
              std::filesystem::canonical(host_ + "/src/a"));
}

// The host entries of a folder, with their contents.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out[e.path().filename().string()] = e.is_regular_file() ? ReadHost(e.path().string()) : "";
    return out;
}

class DamagedRecords : public BackupRestore {
protected:
    void SetUp() override {
        BackupRestore::SetUp();
        dir_->CreateDir(u"to", nullptr);
        to_.reset(dir_->OpenDir(u"to"));
        std::string content(200000, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 199);
        ASSERT_TRUE(Put(u"f", content));
        RecordTarget target;
        ASSERT_FALSE(Backup(dir_.get(), u"f", target).IsSet());
        ASSERT_EQ(target.records.size(), 3u);
        records_ = target.records;
        file_ = target.Serialize();
        std::unique_ptr<rio_file> old(to_->CreateIO(u"old", false, nullptr));
        old->Write("the earlier content", 19);
        old.reset();
        to_->SetDOSAttributes(u"old", FILE_ATTRIBUTE_READONLY);
        before_ = Snapshot(host_ + "/to");
    }
    // Restores `file` onto the earlier file and under a new name: both fail
    // with 0x4001A and `cause` in the chain, and the folder is unchanged.
    void ExpectRefused(const std::string& file, std::uint32_t cause, const std::string& what) {
        for (const char16_t* name : {u"old", u"new"}) {
            Common::Error e = Restore(to_.get(), name, file);
            EXPECT_EQ(e.GetCode(), FileErrors::kRecoverError) << what;
            EXPECT_TRUE(e.Find(cause).IsSet()) << what << ": " << e.ToUtf8String();
            EXPECT_EQ(Snapshot(host_ + "/to"), before_) << what;
        }
        EXPECT_NE(GetFileAttributesW((path_ + u"\\to\\old").c_str()) & FILE_ATTRIBUTE_READONLY, 0u)
            << what;
    }

    std::unique_ptr<rio_dir> to_;
    std::vector<Record> records_;
    std::string file_;
    std::map<std::string, std::string> before_;
};

TEST_F(DamagedRecords, ACutRecordFileChangesNothing) {
    const std::size_t header = 9, first = header + 4;
    for (std::size_t cut : {std::size_t{5}, first - 1, first + 5, first + header + 10,
                            first + header + 100000, file_.size() - 3}) {
        ExpectRefused(file_.substr(0, cut), FileErrors::kCorrupted,
                      "cut at " + std::to_string(cut));
    }
}

TEST_F(DamagedRecords, ABackupRecordEndingInsideAStreamChangesNothing) {
    for (std::size_t keep : {std::size_t{7}, std::size_t{30}, records_[1].bytes.size() - 1}) {
        RecordTarget shortened;
        shortened.records = records_;
        shortened.records[1].bytes.resize(keep);
        ExpectRefused(shortened.Serialize(), FileErrors::kCorrupted,
                      "kind 2 of " + std::to_string(keep));
    }
}

TEST_F(DamagedRecords, ABadStreamHeaderChangesNothing) {
    RecordTarget bad;
    bad.records = records_;
    // The second stream's id (the data) made 0.
    std::string& data = bad.records[1].bytes;
    std::uint64_t first = 0;
    std::memcpy(&first, data.data() + 8, 8);
    const std::size_t at = 20 + static_cast<std::size_t>(first);
    ASSERT_LT(at + 4, data.size());
    std::memset(data.data() + at, 0, 4);
    Common::Error e = Restore(to_.get(), u"new", bad.Serialize());
    EXPECT_EQ(e.GetCode(), FileErrors::kRecoverError);
    EXPECT_EQ(Snapshot(host_ + "/to"), before_);
}

TEST_F(DamagedRecords, NamesLeavingTheFolderAreRefused) {
    for (const char16_t* name : {u"..", u"..\\x", u"a\\b", u"a/b", u"x:stream", u""}) {
        Common::Error e = Restore(to_.get(), name, file_);
        EXPECT_TRUE(e.IsSet()) << N(name);
    }
    EXPECT_EQ(Snapshot(host_ + "/to"), before_);
    EXPECT_FALSE(std::filesystem::exists(host_ + "/x"));
}

TEST_F(DamagedRecords, AWholeRecordFileReplacesTheEarlierFile) {
    ASSERT_FALSE(Restore(to_.get(), u"old", file_).IsSet());
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 199);
    EXPECT_TRUE(ReadHost(host_ + "/to/old") == content);
    EXPECT_EQ(Snapshot(host_ + "/to").size(), 1u);
}

std::string StreamHeader(std::uint32_t id, std::uint64_t size, std::uint32_t nameSize = 0) {
    std::string h(20, '\0');
    std::memcpy(h.data(), &id, 4);
    std::memcpy(h.data() + 8, &size, 8);
    std::memcpy(h.data() + 16, &nameSize, 4);
    return h;
}

TEST_F(BackupRestore, AnAlternateStreamTheTargetCannotHoldAsksTheHandler) {
    // A FAT volume holds no named streams.
    winsys::testing::LoadProfile(
        "volumes:\n  - {letter: C}\n  - {letter: F, file_system: FAT32}\n");
    std::unique_ptr<rio_dir> fat(current_->OpenDir(u"F:\\"));
    ASSERT_TRUE(fat);
    const std::string fatHost = std::string(std::getenv("WINSYS_ROOT")) + "/drive_f";
    RecordTarget target;
    const std::string attributes("\x20\0\0\0", 4);
    const std::string name(":\0s\0:\0x\0", 8);
    target.records = {{1, attributes},
                      {2, StreamHeader(BACKUP_DATA, 3) + "abc" +
                              StreamHeader(BACKUP_ALTERNATE_DATA, 4, 8) + name + "wxyz"}};
    const std::string file = target.Serialize();
    struct Case {
        std::uint32_t answer;
        std::uint32_t code;
    } cases[] = {{BackupAnswer::kSkip, 0}, {BackupAnswer::kCancel, FileErrors::kRecoverError}};
    for (const Case& c : cases) {
        ScriptedHandler handler;
        handler.answers = {c.answer};
        // Pieces of 30 bytes: the data goes in the first BackupWrite call,
        // the alternate stream is refused in the second.
        Common::Error e = Restore(fat.get(), u"g", file, 0, &handler, 30);
        EXPECT_EQ(e.GetCode(), c.code) << e.ToUtf8String();
        EXPECT_EQ(handler.codes, std::vector<std::uint32_t>{FileErrors::kStreamsNotSupported});
        if (c.code == 0) {
            EXPECT_EQ(ReadHost(fatHost + "/g"), "abc");
        } else {
            EXPECT_TRUE(e.Find(FileErrors::kCanceled).IsSet());
            EXPECT_FALSE(std::filesystem::exists(fatHost + "/g"));
        }
        std::filesystem::remove(fatHost + "/g");
    }
    // Refused before any data was written: an error, no question.
    ScriptedHandler handler;
    winsys::testing::FailNextCalls("BackupWrite", 1, ERROR_PATH_NOT_FOUND);
    Common::Error e = Restore(fat.get(), u"g", file, 0, &handler);
    EXPECT_EQ(e.GetCode(), FileErrors::kRecoverError);
    EXPECT_TRUE(handler.codes.empty());
    EXPECT_FALSE(std::filesystem::exists(fatHost + "/g"));
    winsys::testing::LoadProfile("");
}

// Changes the file when it is asked about a failure, then answers.
class ChangingHandler : public ScriptedHandler {
public:
    std::uint32_t OnError(const Common::Error& error, const char16_t* path) override {
        if (change) change();
        return ScriptedHandler::OnError(error, path);
    }
    std::function<void()> change;
};

TEST_F(BackupRestore, ARepeatResumesTheSameRecordsUnlessTheFileChanged) {
    std::string content(150000, 'q');
    ASSERT_TRUE(Put(u"f", content));
    {
        ScriptedHandler handler;
        handler.answers = {BackupAnswer::kRetry};
        RecordTarget target;
        winsys::testing::FailNextCalls("BackupRead", 1, ERROR_ACCESS_DENIED);
        ASSERT_FALSE(Backup(dir_.get(), u"f", target, 0, &handler).IsSet());
        ASSERT_EQ(handler.codes, std::vector<std::uint32_t>{FileErrors::kReadError});
        ASSERT_EQ(target.records.size(), 3u);
        EXPECT_EQ(target.records[0].kind, 1);
        EXPECT_EQ(target.records[1].kind, 2);
        EXPECT_EQ(target.records[2].kind, 5);
        // The repeat's record restores the file.
        ASSERT_FALSE(Restore(dir_.get(), u"g", target.Serialize()).IsSet());
        EXPECT_TRUE(ReadHost(host_ + "/g") == content);
    }
    {
        ChangingHandler handler;
        handler.answers = {BackupAnswer::kRetry, BackupAnswer::kRetry};
        handler.change = [this] { EXPECT_TRUE(SetTimes(dir_.get(), u"f", 1400000000000)); };
        RecordTarget target;
        winsys::testing::FailNextCalls("BackupRead", 1, ERROR_ACCESS_DENIED);
        Common::Error e = Backup(dir_.get(), u"f", target, 0, &handler);
        EXPECT_EQ(e.GetCode(), FileErrors::kFileChanged);
        EXPECT_EQ(handler.codes.size(), 1u);  // not offered for another repeat
    }
    {
        ScriptedHandler handler;
        handler.answers = {BackupAnswer::kCancel};
        RecordTarget target;
        winsys::testing::FailNextCalls("BackupRead", 1, ERROR_ACCESS_DENIED);
        Common::Error e = Backup(dir_.get(), u"f", target, 0, &handler);
        EXPECT_EQ(e.GetCode(), FileErrors::kCanceled);
        EXPECT_EQ(e.GetCause().GetCode(), FileErrors::kReadError);
    }
}

TEST_F(BackupRestore, AFileThatCannotBeWrittenIsAcceptedOnlyWhenItEqualsTheRecord) {
    ASSERT_TRUE(Put(u"f", std::string(100000, 'a')));
    RecordTarget target;
    ASSERT_FALSE(Backup(dir_.get(), u"f", target, BackupFlags::kNoSecurity).IsSet());
    const std::string records = target.Serialize();
    const std::u16string path = path_ + u"\\f";
    // Held open against writing: the probe open fails, the content decides.
    HANDLE keep = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(keep, INVALID_HANDLE_VALUE);
    Common::Error same = Restore(dir_.get(), u"f", records);
    EXPECT_FALSE(same.IsSet()) << same.ToUtf8String();
    CloseHandle(keep);
    EXPECT_TRUE(ReadHost(host_ + "/f") == std::string(100000, 'a'));
    std::string changed(100000, 'a');
    changed[90000] = 'b';
    ASSERT_TRUE(Put(u"f", changed));
    keep = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    Common::Error e = Restore(dir_.get(), u"f", records);
    CloseHandle(keep);
    EXPECT_EQ(e.GetCode(), FileErrors::kRecoverError);
    EXPECT_TRUE(ReadHost(host_ + "/f") == changed);
}

// Raw encrypted data kept in memory: the import callback's pieces, in order.
class RawDouble : public winsys::testing::RawFileDouble {
public:
    DWORD Open(const char16_t* path, ULONG flags, PVOID* context) override {
        if (!*path) return ERROR_SUCCESS;
        opened.push_back(flags);
        if (flags & CREATE_FOR_IMPORT) {
            // An import makes the file.
            HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) return GetLastError();
            CloseHandle(h);
        }
        *context = this;
        return ERROR_SUCCESS;
    }
    DWORD Read(PFE_EXPORT_FUNC callback, PVOID callbackContext, PVOID) override {
        return callback(reinterpret_cast<PBYTE>(exported.data()), callbackContext,
                        static_cast<ULONG>(exported.size()));
    }
    DWORD Write(PFE_IMPORT_FUNC callback, PVOID callbackContext, PVOID) override {
        for (;;) {
            BYTE buffer[1000];
            ULONG length = sizeof buffer;
            const DWORD result = callback(buffer, callbackContext, &length);
            if (result != 0) return result;
            if (length == 0) return 0;
            imported.append(reinterpret_cast<char*>(buffer), length);
        }
    }
    void Close(PVOID) override { ++closed; }

    std::vector<ULONG> opened;
    std::string exported;
    std::string imported;
    int closed = 0;
};

TEST_F(BackupRestore, RawAndPlainContentOfEncryptedFiles) {
    RawDouble raw;
    winsys::testing::SetRawFileDouble(&raw);
    const std::string attributes("\x20\x40\0\0", 4);  // archive, encrypted
    std::string payload(5000, 'e');
    RecordTarget target;
    target.records = {{1, attributes}, {3, payload}};
    Common::Error e = Restore(dir_.get(), u"raw", target.Serialize());
    ASSERT_FALSE(e.IsSet()) << e.ToUtf8String();
    EXPECT_EQ(raw.opened, std::vector<ULONG>{CREATE_FOR_IMPORT});
    EXPECT_TRUE(raw.imported == payload);
    EXPECT_EQ(raw.closed, 1);
    // A cancel during the import.
    ScriptedHandler handler;
    handler.cancel = true;
    e = Restore(dir_.get(), u"raw2", target.Serialize(), 0, &handler);
    EXPECT_TRUE(e.Find(FileErrors::kCanceled).IsSet()) << e.ToUtf8String();
    // Plain content of an encrypted file.
    target.records = {{1, attributes}, {4, std::string(70000, 'p')}};
    ASSERT_FALSE(Restore(dir_.get(), u"plain", target.Serialize()).IsSet());
    EXPECT_TRUE(ReadHost(host_ + "/plain") == std::string(70000, 'p'));
    winsys::testing::SetRawFileDouble(nullptr);
    // Without the double the raw interface is not there.
    target.records = {{1, attributes}, {3, payload}};
    e = Restore(dir_.get(), u"raw3", target.Serialize());
    EXPECT_EQ(e.GetCode(), FileErrors::kRecoverError);
}

TEST_F(BackupRestore, DrivesFoldersAndDataOnlyBackups) {
    // A drive path: the root folder, reported with two trailing separators.
    ScriptedHandler handler;
    handler.answers = {BackupAnswer::kCancel};
    RecordTarget target;
    ioctl_bkup request{kIoctlBackup, &target, &handler, 0, nullptr};
    winsys::testing::FailNextCalls("BackupRead", 1, ERROR_ACCESS_DENIED);
    Common::Error e = BackupFile(u"\\\\?\\C:", request, token_holder());
    EXPECT_EQ(e.GetCode(), FileErrors::kCanceled);
    ASSERT_EQ(handler.paths.size(), 1u);
    EXPECT_EQ(handler.paths[0], u"\\\\?\\C:\\\\");
    ASSERT_FALSE(target.records.empty());
    std::uint32_t attributes = 0;
    std::memcpy(&attributes, target.records[0].bytes.data(), 4);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // A folder under flag 0x8: nothing at all.
    dir_->CreateDir(u"d", nullptr);
    RecordTarget none;
    EXPECT_FALSE(Backup(dir_.get(), u"d", none, BackupFlags::kOnlyDataStreams).IsSet());
    EXPECT_TRUE(none.records.empty());
    // A file under flag 0x8: the header and the data streams only.
    ASSERT_TRUE(Put(u"f", "only data"));
    RecordTarget data;
    EXPECT_FALSE(Backup(dir_.get(), u"f", data, BackupFlags::kOnlyDataStreams).IsSet());
    ASSERT_EQ(data.records.size(), 2u);
    EXPECT_EQ(data.records[1].bytes.size(), 20u + 9u);
}

TEST_F(BackupRestore, OnAShareARefusedOwnerAsksTheHandler) {
    winsys::testing::LoadProfile("shares:\n  - {host: fileserver, name: backup, folder: '" +
                                 N(path_) + "'}\n");
    std::unique_ptr<rio_dir> share(current_->OpenDir(u"\\\\fileserver\\backup"));
    ASSERT_TRUE(share);
    EXPECT_EQ(share->GetDriveKind(), EntryKind::kRemoteDrive);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"O:S-1-5-21-1-2-3-501D:(A;;FA;;;BA)", 1, &sd, nullptr));
    const std::string security(static_cast<char*>(sd), GetSecurityDescriptorLength(sd));
    LocalFree(sd);
    RecordTarget target;
    target.records = {{1, std::string("\x20\0\0\0", 4)},
                      {2, StreamHeader(BACKUP_SECURITY_DATA, security.size()) + security +
                              StreamHeader(BACKUP_DATA, 3) + "abc"}};
    const std::string file = target.Serialize();
    // Without the restore privilege another owner cannot be written.
    const auto withoutRestore = [] {
        winsys::testing::SetProcessTokenPrivileges({{"SeChangeNotifyPrivilege", true}});
    };
    withoutRestore();
    ScriptedHandler handler;
    handler.answers = {BackupAnswer::kSkip};
    Common::Error e = Restore(share.get(), u"g", file, 0, &handler);
    EXPECT_FALSE(e.IsSet()) << e.ToUtf8String();
    EXPECT_EQ(handler.codes, std::vector<std::uint32_t>{FileErrors::kWriteSecurityError});
    EXPECT_EQ(ReadHost(host_ + "/g"), "abc");
    // Answer 0 cancels; the new file goes again.
    withoutRestore();
    ScriptedHandler cancel;
    cancel.answers = {BackupAnswer::kCancel};
    e = Restore(share.get(), u"h", file, 0, &cancel);
    EXPECT_EQ(e.GetCode(), FileErrors::kRecoverError);
    EXPECT_TRUE(e.Find(FileErrors::kCanceled).IsSet());
    EXPECT_FALSE(std::filesystem::exists(host_ + "/h"));
    // On a local path the same refusal is an error at once.
    withoutRestore();
    ScriptedHandler local;
    e = Restore(dir_.get(), u"i", file, 0, &local);
    EXPECT_EQ(e.GetCode(), FileErrors::kRecoverError);
    EXPECT_TRUE(local.codes.empty());
    EXPECT_FALSE(std::filesystem::exists(host_ + "/i"));
    winsys::testing::ResetSecurity();
    winsys::testing::LoadProfile("");
}

}  // namespace
}  // namespace fs_test
