// The file layer over what the machine keeps besides a file's bytes: a
// backup and restore of named streams, extended attributes and security; a
// restore onto a volume that holds no streams; short names in listings and
// paths; the change journal of the program's own changes; shell links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "backup_records.h"
#include "fs/usn_journal.h"
#include "fs/win32_shell_dir.h"
#include "fs/winnt_backup.h"
#include "fs_fixture.h"
#include "support/check_result.h"
#include "winsys/backup.h"
#include "winsys/ntfile.h"
#include "winsys/shell.h"
#include "winsys/windows.h"

namespace fs_test {
namespace {

template <class Request>
void Send(i_dir& dir, Request& r) {
    dir.IOCTL(reinterpret_cast<ioctl_request*>(&r));
}

std::string ReadStream(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string out(1 << 20, '\0');
    DWORD got = 0;
    ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(h);
    out.resize(got);
    return out;
}

[[nodiscard]] ::testing::AssertionResult PutStream(const std::u16string& path,
                                                   const std::string& content) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CHECK_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD put = 0;
    CHECK_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr));
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

// The stream ids of a kind-2 record, in order.
std::vector<std::uint32_t> StreamIds(const std::string& record) {
    std::vector<std::uint32_t> ids;
    for (std::size_t at = 0; at + 20 <= record.size();) {
        std::uint32_t id = 0, nameSize = 0;
        std::uint64_t size = 0;
        std::memcpy(&id, record.data() + at, 4);
        std::memcpy(&size, record.data() + at + 8, 8);
        std::memcpy(&nameSize, record.data() + at + 16, 4);
        ids.push_back(id);
        at += 20 + nameSize + static_cast<std::size_t>(size);
    }
    return ids;
}

std::vector<BYTE> EaList() {
    // Two FILE_FULL_EA_INFORMATION entries: "APP.STATE" = "ready", "OWNER" = "agent".
    std::vector<BYTE> list(32, 0);
    list[0] = 24;
    list[5] = 9;
    list[6] = 5;
    std::memcpy(list.data() + 8, "APP.STATE\0ready", 15);
    list.resize(24 + 8 + 5 + 1 + 5, 0);
    list[24 + 5] = 5;
    list[24 + 6] = 5;
    std::memcpy(list.data() + 32, "OWNER\0agent", 11);
    return list;
}

class Extras : public DirTest {
protected:
    Common::Error Backup(rio_dir* dir, const char16_t* name, RecordTarget& target,
                         std::uint32_t flags = 0, file_backup_handler* handler = nullptr) {
        std::unique_ptr<the_identifier> id(new the_identifier(name));
        ioctl_bkup r{kIoctlBackup, &target, handler, flags, id.get()};
        dir->IOCTL(reinterpret_cast<ioctl_request*>(&r));
        return dir->TakeLastError();
    }
    Common::Error Restore(rio_dir* dir, const char16_t* name, const std::string& file,
                          file_backup_handler* handler = nullptr, std::uint32_t piece = 65536) {
        RecordSource source(file, piece);
        ioctl_rstr r{kIoctlRestore, &source, handler, 0, name};
        dir->IOCTL(reinterpret_cast<ioctl_request*>(&r));
        return dir->TakeLastError();
    }
    // A file with data, two named streams, extended attributes and a
    // security descriptor of its own.
    void MakeRichFile(const std::u16string& name) {
        std::string data(100000, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
        ASSERT_TRUE(Put(name, data));
        const std::u16string path = path_ + u"\\" + name;
        ASSERT_TRUE(PutStream(path + u":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n"));
        ASSERT_TRUE(PutStream(path + u":thumbnail", std::string(70000, 't')));
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        IO_STATUS_BLOCK io{};
        std::vector<BYTE> eas = EaList();
        ASSERT_EQ(NtSetEaFile(h, &io, eas.data(), static_cast<ULONG>(eas.size())), STATUS_SUCCESS);
        CloseHandle(h);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            u"D:P(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)", 1, &sd, nullptr));
        ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd));
        LocalFree(sd);
    }
};

TEST_F(Extras, StreamsExtendedAttributesAndSecurityRestoreByteExact) {
    MakeRichFile(u"rich.bin");
    RecordTarget target;
    ASSERT_FALSE(Backup(dir_.get(), u"rich.bin", target).IsSet());
    ASSERT_EQ(target.records.size(), 3u);
    ASSERT_EQ(target.records[1].kind, 2);
    EXPECT_EQ(StreamIds(target.records[1].bytes),
              (std::vector<std::uint32_t>{BACKUP_SECURITY_DATA, BACKUP_EA_DATA, BACKUP_DATA,
                                          BACKUP_ALTERNATE_DATA, BACKUP_ALTERNATE_DATA}));
    // Pieces that cut stream headers and names apart.
    Common::Error e = Restore(dir_.get(), u"copy.bin", target.Serialize(), nullptr, 4099);
    ASSERT_FALSE(e.IsSet()) << e.ToUtf8String();
    RecordTarget again;
    ASSERT_FALSE(Backup(dir_.get(), u"copy.bin", again).IsSet());
    ASSERT_EQ(again.records.size(), 3u);
    EXPECT_TRUE(again.records[1].bytes == target.records[1].bytes);  // byte for byte
    EXPECT_EQ(again.records[2].bytes, target.records[2].bytes);      // the times
    const std::u16string copy = path_ + u"\\copy.bin";
    EXPECT_EQ(ReadStream(copy + u":zone.identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_TRUE(ReadStream(copy + u":thumbnail") == std::string(70000, 't'));
    // And the restore compares equal through BackupRead.
    HANDLE held = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    EXPECT_FALSE(Restore(dir_.get(), u"copy.bin", target.Serialize()).IsSet());
    CloseHandle(held);
}

TEST_F(Extras, ARestoreOntoAVolumeWithoutStreamsAsksTheHandler) {
    MakeRichFile(u"rich.bin");
    RecordTarget target;
    ASSERT_FALSE(Backup(dir_.get(), u"rich.bin", target, BackupFlags::kNoSecurity).IsSet());
    const std::string records = target.Serialize();
    winsys::testing::LoadProfile(
        "volumes:\n  - {letter: C}\n  - {letter: E, file_system: FAT32}\n");
    std::unique_ptr<rio_dir> fat(current_->OpenDir(u"E:\\"));
    ASSERT_TRUE(fat) << current_->TakeLastError().ToUtf8String();
    // Skipping the rest: the data is there, the streams are not.
    ScriptedHandler skip;
    skip.answers = {BackupAnswer::kSkip};
    Common::Error e = Restore(fat.get(), u"rich.bin", records, &skip);
    EXPECT_FALSE(e.IsSet()) << e.ToUtf8String();
    EXPECT_EQ(skip.codes, std::vector<std::uint32_t>{FileErrors::kStreamsNotSupported});
    EXPECT_EQ(ReadStream(u"E:\\rich.bin").size(), 100000u);
    EXPECT_EQ(ReadStream(u"E:\\rich.bin:thumbnail"), "<error 123>");
    // Cancelling: nothing is left.
    ScriptedHandler cancel;
    e = Restore(fat.get(), u"other.bin", records, &cancel);
    EXPECT_EQ(e.GetCode(), FileErrors::kRecoverError);
    EXPECT_TRUE(e.Find(FileErrors::kCanceled).IsSet());
    EXPECT_EQ(GetFileAttributesW(u"E:\\other.bin"), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(u"E:\\rich.bin");
    winsys::testing::LoadProfile("");
}

TEST_F(Extras, EncryptedAndCompressedFilesTakeTheirPaths) {
    ASSERT_TRUE(Put(u"secret.txt", "classified"));
    ASSERT_TRUE(PutStream(path_ + u"\\secret.txt:s", "alternate"));
    ioctl_crpt encrypt{MakeIoctlCode('C', 'R', 'P', 'T'), u"secret.txt", 1};
    Send(*dir_, encrypt);
    ASSERT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    // Without flag 0x2 an encrypted file goes out raw: records 1, 3 and 5.
    RecordTarget raw;
    ASSERT_FALSE(Backup(dir_.get(), u"secret.txt", raw).IsSet());
    ASSERT_EQ(raw.records.size(), 3u);
    EXPECT_EQ(raw.records[1].kind, 3);
    ASSERT_FALSE(Restore(dir_.get(), u"back.txt", raw.Serialize()).IsSet());
    const std::u16string back = path_ + u"\\back.txt";
    EXPECT_EQ(ReadStream(back), "classified");
    EXPECT_EQ(ReadStream(back + u":s"), "alternate");
    EXPECT_NE(GetFileAttributesW(back.c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
    // With flag 0x2 it is read as any other file.
    RecordTarget plain;
    ASSERT_FALSE(Backup(dir_.get(), u"secret.txt", plain, BackupFlags::kPlainEncrypted).IsSet());
    EXPECT_EQ(plain.records[1].kind, 2);
    // A compressed file's header asks the restore to compress the copy.
    ioctl_crpt decrypt{MakeIoctlCode('C', 'R', 'P', 'T'), u"secret.txt", 0};
    Send(*dir_, decrypt);
    ASSERT_TRUE(dir_->IsOk());
    HANDLE h = CreateFileW((path_ + u"\\secret.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, 2, nullptr, 0, &got, nullptr));
    CloseHandle(h);
    RecordTarget compressed;
    ASSERT_FALSE(Backup(dir_.get(), u"secret.txt", compressed).IsSet());
    ASSERT_FALSE(Restore(dir_.get(), u"packed.txt", compressed.Serialize()).IsSet());
    EXPECT_NE(GetFileAttributesW((path_ + u"\\packed.txt").c_str()) & FILE_ATTRIBUTE_COMPRESSED,
              0u);
    EXPECT_EQ(ReadStream(path_ + u"\\packed.txt"), "classified");
}

TEST_F(Extras, ShortNamesInListingsAndPaths) {
    ASSERT_TRUE(Put(u"Installation report.configuration", "long"));
    std::unique_ptr<i_dir::iterator> it(dir_->GetIterator(u"Installation report.configuration"));
    ASSERT_TRUE(it) << dir_->TakeLastError().ToUtf8String();
    EXPECT_EQ(std::u16string(it->GetShortName()), u"INSTAL~1.CON");
    // The short name opens the file and finds its entry.
    EXPECT_EQ(Get(dir_.get(), u"INSTAL~1.CON"), "long");
    std::unique_ptr<i_dir::iterator> byShort(dir_->GetIterator(u"instal~1.con"));
    ASSERT_TRUE(byShort) << dir_->TakeLastError().ToUtf8String();
    EXPECT_EQ(N(byShort->GetName()), "Installation report.configuration");
    // SSFN sets another one.
    ioctl_ssfn set{MakeIoctlCode('S', 'S', 'F', 'N'), u"Installation report.configuration",
                   u"REPORT.CFG"};
    Send(*dir_, set);
    ASSERT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    EXPECT_EQ(Get(dir_.get(), u"REPORT.CFG"), "long");
    std::unique_ptr<i_dir::iterator> all(dir_->GetIterator());
    ASSERT_TRUE(all);
    EXPECT_EQ(std::u16string(all->GetShortName()), u"REPORT.CFG");
    // A name of 8.3 form has none of its own.
    ASSERT_TRUE(Put(u"short.txt", "s"));
    std::unique_ptr<i_dir::iterator> plain(dir_->GetIterator(u"short.txt"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::u16string(plain->GetShortName()), u"");
}

std::vector<std::pair<std::u16string, std::uint32_t>> Records(UsnJournalReader& reader,
                                                              std::uint64_t folder) {
    std::vector<std::pair<std::u16string, std::uint32_t>> out;
    while (const unsigned char* r = reader.Read()) {
        const auto* record = reinterpret_cast<const USN_RECORD_V2*>(r);
        if (record->ParentFileReferenceNumber != folder) continue;
        out.emplace_back(
            std::u16string(reinterpret_cast<const char16_t*>(r + record->FileNameOffset),
                           record->FileNameLength / 2),
            record->Reason);
    }
    return out;
}

TEST_F(Extras, TheJournalHoldsTheProgramsOwnChanges) {
    std::unique_ptr<UsnJournal> journal;
    ioctl_usnj r{MakeIoctlCode('U', 'S', 'N', 'J'), &journal};
    Send(*dir_, r);
    ASSERT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    const std::int64_t start = journal->GetJournalData().nextUsn;
    ASSERT_TRUE(Put(u"log.txt", "first line"));
    dir_->Rename(u"log.txt", u"log.old");
    ASSERT_TRUE(dir_->IsOk()) << dir_->TakeLastError().ToUtf8String();
    dir_->Remove(u"log.old");
    ASSERT_TRUE(dir_->IsOk());
    struct stat folder {};
    ASSERT_EQ(::stat(host_.c_str(), &folder), 0);
    std::unique_ptr<UsnJournalReader> reader;
    ASSERT_FALSE(journal->CreateReader(start, reader).IsSet());
    const std::uint32_t create = USN_REASON_FILE_CREATE, close = USN_REASON_CLOSE;
    using R = std::vector<std::pair<std::u16string, std::uint32_t>>;
    const R expected = {
        {u"log.txt", create},
        {u"log.txt", create | USN_REASON_DATA_EXTEND},
        {u"log.txt", create | USN_REASON_DATA_EXTEND | close},
        {u"log.txt", USN_REASON_RENAME_OLD_NAME},
        {u"log.old", USN_REASON_RENAME_NEW_NAME},
        {u"log.old", USN_REASON_RENAME_NEW_NAME | close},
        {u"log.old", USN_REASON_FILE_DELETE | close},
    };
    EXPECT_EQ(Records(*reader, folder.st_ino), expected);
    EXPECT_EQ(reader->Read(), nullptr);  // polled again: nothing new
    // A record's parent resolves through the file records.
    std::unique_ptr<FileRecordInfoReader> records;
    ioctl_frei f{MakeIoctlCode('F', 'R', 'E', 'I'), &records};
    Send(*dir_, f);
    ASSERT_TRUE(records);
    FileRecordInfo info;
    ASSERT_FALSE(records->GetFileRecordInfo(folder.st_ino, info).IsSet());
    EXPECT_EQ(N(info.name), name_);
}

// --- Shell links ---------------------------------------------------------------

class Links : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        root_.reset(OpenShellRoot());
        ASSERT_TRUE(root_);
    }
    // The item of `name` in this test's folder seen from My Computer, and
    // where the shell folder resolves it to.
    std::u16string Resolved(const std::u16string& name, std::uint32_t flags) {
        std::unique_ptr<i_dir> computer(root_->OpenSpecialDir(EntryKind::kMachineRoot));
        std::unique_ptr<i_dir> dir(computer ? computer->OpenDir(path_.c_str()) : nullptr);
        if (!dir) return u"<no folder>";
        std::unique_ptr<i_dir::iterator> it(dir->GetIterator(name.c_str()));
        if (!it) return u"<no item>";
        if (it->GetKind() != EntryKind::kShellLink) return u"<not a link>";
        std::unique_ptr<file_identifier> id(it->GetIdentifier());
        auto* shell = dynamic_cast<win32_shell_dir*>(dir.get());
        if (!shell) return u"<not a shell folder>";
        auto [parent, entry] = shell->ResolveSymLinks(id.get(), flags);
        std::unique_ptr<i_dir> parentDir(parent);
        std::unique_ptr<file_identifier> entryId(entry);
        if (!parentDir || !entryId) return u"<unresolved>";
        std::unique_ptr<i_dir::iterator> target(parentDir->GetIterator(entryId.get()));
        const char16_t* folder = parentDir->GetPath();
        return std::u16string(folder ? folder : u"") + (target ? target->GetName() : u"?");
    }
    std::unique_ptr<win32_shell_dir> root_;
};

TEST_F(Links, ALinkSavedByTheShellLinkClassResolves) {
    dir_->CreateDir(u"app", nullptr);
    ASSERT_TRUE(Put(u"app\\agent.exe", "MZ"));
    const std::u16string target = path_ + u"\\app\\agent.exe";
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    ASSERT_EQ(link->SetPath(target.c_str()), S_OK);
    link->SetArguments(u"--tray");
    link->SetDescription(u"The agent");
    IPersistFile* file = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    ASSERT_EQ(file->Save((path_ + u"\\Agent.lnk").c_str(), TRUE), S_OK);
    file->Release();
    link->Release();
    for (std::uint32_t flags : {0u, 1u})
        EXPECT_EQ(Resolved(u"Agent.lnk", flags), path_ + u"\\app\\agent.exe") << flags;
    // Loaded again: the same texts.
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    ASSERT_EQ(file->Load((path_ + u"\\Agent.lnk").c_str(), 0), S_OK);
    WCHAR text[MAX_PATH];
    ASSERT_EQ(link->GetArguments(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"--tray");
    ASSERT_EQ(link->GetDescription(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"The agent");
    file->Release();
    link->Release();
}

// A link written by hand from the format's documented layout: the header,
// no item list, a LinkInfo of the older 0x1C-byte form with an ANSI local
// base path, a Unicode working folder and an extra data block to pass over.
std::string HandMadeLink(const std::string& basePath) {
    std::string out(0x4C, '\0');
    out[0] = 0x4C;
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    std::memcpy(out.data() + 4, clsid, 16);
    const std::uint32_t flags = 0x2 | 0x10 | 0x80;  // link info, working folder, Unicode
    std::memcpy(out.data() + 20, &flags, 4);
    out[60] = 1;  // SW_SHOWNORMAL
    std::string volume(16, '\0');
    volume[0] = 17;
    volume[4] = 3;  // DRIVE_FIXED
    volume[12] = 0x10;
    volume += '\0';
    const std::uint32_t header = 0x1C, volumeAt = header,
                        baseAt = volumeAt + static_cast<std::uint32_t>(volume.size()),
                        suffixAt = baseAt + static_cast<std::uint32_t>(basePath.size()) + 1,
                        size = suffixAt + 1;
    std::string info(28, '\0');
    const std::uint32_t fields[7] = {size, header, 1, volumeAt, baseAt, 0, suffixAt};
    std::memcpy(info.data(), fields, sizeof fields);
    info += volume + basePath + '\0' + '\0';
    out += info;
    const std::u16string work = u"C:\\";
    const std::uint16_t count = static_cast<std::uint16_t>(work.size());
    out.append(reinterpret_cast<const char*>(&count), 2);
    out.append(reinterpret_cast<const char*>(work.data()), 2 * work.size());
    const std::uint32_t block[3] = {12, 0xA0000001, 0};  // an extra block of 12 bytes
    out.append(reinterpret_cast<const char*>(block), 12);
    out.append(4, '\0');  // the terminal block
    return out;
}

TEST_F(Links, ALinkInTheDocumentedFormatResolves) {
    ASSERT_TRUE(Put(u"doc.txt", "d"));
    const std::u16string target = path_ + u"\\doc.txt";
    std::ofstream(host_ + "/Doc.lnk", std::ios::binary) << HandMadeLink(N(target));
    EXPECT_EQ(Resolved(u"Doc.lnk", 0), target);
    EXPECT_EQ(Resolved(u"Doc.lnk", 1), target);
    // A damaged file is no link the class loads.
    std::string damaged = HandMadeLink(N(target));
    damaged[0x4C] = static_cast<char>(0xFF);  // a LinkInfo size past the end
    std::ofstream(host_ + "/Bad.lnk", std::ios::binary) << damaged;
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    IPersistFile* file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    EXPECT_EQ(file->Load((path_ + u"\\Bad.lnk").c_str(), 0),
              HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    file->Release();
    link->Release();
}

}  // namespace
}  // namespace fs_test
