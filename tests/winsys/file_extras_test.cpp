// What the machine keeps of a file besides its bytes: named streams,
// extended attributes, 8.3 short names, the encrypted and compressed
// states, and the change journal of the volume that sees every change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "file_fixture.h"
#include "winsys/backup.h"
#include "winsys/ntfile.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace winsys_test {
namespace {

std::string Read(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string out(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(h);
    out.resize(got);
    return out;
}

std::vector<std::pair<std::u16string, LONGLONG>> Streams(const std::u16string& path) {
    std::vector<std::pair<std::u16string, LONGLONG>> out;
    WIN32_FIND_STREAM_DATA d;
    HANDLE h = FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &d, 0);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.emplace_back(d.cStreamName, d.StreamSize.QuadPart);
    while (FindNextStreamW(h, &d));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    FindClose(h);
    return out;
}

using Pairs = std::vector<std::pair<std::u16string, LONGLONG>>;

class Extras : public FileTest {};

TEST_F(Extras, NamedStreamsAreCreatedListedCopiedAndDroppedWithTheFile) {
    ASSERT_TRUE(Put(P("f.txt"), "main"));
    ASSERT_TRUE(Put(P("f.txt:Zone.Identifier"), "[ZoneTransfer]"));
    ASSERT_TRUE(Put(P("f.txt:second:$DATA"), "22"));
    EXPECT_EQ(Read(P("f.txt")), "main");
    EXPECT_EQ(Read(P("f.txt:zone.identifier:$DATA")), "[ZoneTransfer]");  // names without case
    EXPECT_EQ(Read(P("f.txt::$DATA")), "main");
    EXPECT_EQ(Streams(P("f.txt")),
              (Pairs{{u"::$DATA", 4}, {u":second:$DATA", 2}, {u":Zone.Identifier:$DATA", 14}}));
    // A stream of a file that does not exist makes the file.
    ASSERT_TRUE(Put(P("new:s"), "x"));
    EXPECT_EQ(Read(P("new")), "");
    // Opening a missing stream, and bad stream names.
    EXPECT_EQ(Open(P("f.txt:none"), GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    for (const char* bad : {"f.txt:s:$INDEX", "f.txt:", ":s"}) {
        EXPECT_EQ(Open(P(bad), GENERIC_READ, 0), INVALID_HANDLE_VALUE) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << bad;
    }
    // Share modes are the stream's own.
    HANDLE held = Open(P("f.txt:second"), GENERIC_READ, 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(P("f.txt:second"), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE other = Open(P("f.txt"), GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
    CloseHandle(held);

    // A copy has them; a rename and a hard link keep them.
    ASSERT_TRUE(CopyFileW(P("f.txt").c_str(), P("copy.txt").c_str(), TRUE));
    EXPECT_EQ(Read(P("copy.txt:second")), "22");
    ASSERT_TRUE(MoveFileExW(P("f.txt").c_str(), P("moved.txt").c_str(), 0));
    ASSERT_TRUE(CreateHardLinkW(P("link.txt").c_str(), P("moved.txt").c_str(), nullptr));
    EXPECT_EQ(Read(P("link.txt:Zone.Identifier")), "[ZoneTransfer]");
    // Deleting one stream; then the file's last name takes the rest along.
    ASSERT_TRUE(DeleteFileW(P("moved.txt:second").c_str()));
    EXPECT_EQ(Streams(P("moved.txt")), (Pairs{{u"::$DATA", 4}, {u":Zone.Identifier:$DATA", 14}}));
    ASSERT_TRUE(DeleteFileW(P("moved.txt").c_str()));
    EXPECT_EQ(Read(P("link.txt:Zone.Identifier")), "[ZoneTransfer]");
    const std::string extras = std::string(std::getenv("WINSYS_ROOT")) + "/.winsys/extras";
    const auto count = [&] {
        std::error_code ec;
        return std::distance(std::filesystem::directory_iterator(extras, ec),
                             std::filesystem::directory_iterator());
    };
    const auto before = count();
    ASSERT_TRUE(DeleteFileW(P("link.txt").c_str()));
    EXPECT_EQ(count(), before - 1);
    // A new file at the same name starts without streams; so does an
    // overwrite.
    ASSERT_TRUE(Put(P("link.txt"), "fresh"));
    EXPECT_EQ(Streams(P("link.txt")), (Pairs{{u"::$DATA", 5}}));
    ASSERT_TRUE(Put(P("copy.txt"), "over"));
    EXPECT_EQ(Streams(P("copy.txt")), (Pairs{{u"::$DATA", 4}}));
    // A folder lists only its named streams.
    ASSERT_TRUE(CreateDirectoryW(P("d").c_str(), nullptr));
    EXPECT_TRUE(Streams(P("d")).empty());
    ASSERT_TRUE(Put(P("d:meta"), "m"));
    EXPECT_EQ(Streams(P("d")), (Pairs{{u":meta:$DATA", 1}}));
}

TEST_F(Extras, AVolumeOtherThanNtfsHoldsNoStreamsNorExtendedAttributes) {
    winsys::testing::LoadProfile(
        "volumes:\n  - {letter: C}\n  - {letter: D, file_system: FAT32}\n");
    CreateDirectoryW(u"D:\\x", nullptr);
    ASSERT_TRUE(Put(u"D:\\x\\f", "data"));
    EXPECT_EQ(Open(u"D:\\x\\f:s", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(Streams(u"D:\\x\\f"), (Pairs{{u"::$DATA", 4}}));
    EXPECT_FALSE(EncryptFileW(u"D:\\x\\f"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    std::error_code ec;
    std::filesystem::remove_all(Host(u"D:\\x"), ec);
    winsys::testing::LoadProfile("");
}

// One FILE_FULL_EA_INFORMATION entry.
std::vector<BYTE> Ea(const std::string& name, const std::string& value, bool last = true) {
    std::vector<BYTE> e(8 + name.size() + 1 + value.size(), 0);
    e[5] = static_cast<BYTE>(name.size());
    e[6] = static_cast<BYTE>(value.size());
    std::memcpy(e.data() + 8, name.data(), name.size());
    std::memcpy(e.data() + 9 + name.size(), value.data(), value.size());
    if (!last) {
        e.resize((e.size() + 3) & ~std::size_t(3));
        const DWORD next = static_cast<DWORD>(e.size());
        std::memcpy(e.data(), &next, 4);
    }
    return e;
}

TEST_F(Extras, ExtendedAttributesAreKeptAndTheirSizeListed) {
    ASSERT_TRUE(Put(P("f"), "x"));
    HANDLE h = Open(P("f"), GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    IO_STATUS_BLOCK io{};
    std::vector<BYTE> list = Ea("first", "1", false);
    const std::vector<BYTE> second = Ea("Second", "two");
    list.insert(list.end(), second.begin(), second.end());
    ASSERT_EQ(NtSetEaFile(h, &io, list.data(), static_cast<ULONG>(list.size())), STATUS_SUCCESS);
    std::vector<BYTE> back(256);
    ASSERT_EQ(NtQueryEaFile(h, &io, back.data(), static_cast<ULONG>(back.size()), FALSE, nullptr, 0,
                            nullptr, FALSE),
              STATUS_SUCCESS);
    back.resize(io.Information);
    ASSERT_GE(back.size(), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()) + 8), "FIRST");  // upper case
    FILE_EA_INFORMATION size{};
    ASSERT_EQ(NtQueryInformationFile(h, &io, &size, sizeof size, FileEaInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(size.EaSize, back.size());
    // An empty value removes one; a malformed list changes nothing.
    std::vector<BYTE> remove = Ea("FIRST", "");
    ASSERT_EQ(NtSetEaFile(h, &io, remove.data(), static_cast<ULONG>(remove.size())),
              STATUS_SUCCESS);
    std::vector<BYTE> broken = Ea("x", "y");
    broken[5] = 40;
    EXPECT_EQ(NtSetEaFile(h, &io, broken.data(), static_cast<ULONG>(broken.size())),
              STATUS_EA_LIST_INCONSISTENT);
    back.assign(256, 0);
    ASSERT_EQ(NtQueryEaFile(h, &io, back.data(), 256, FALSE, nullptr, 0, nullptr, FALSE),
              STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 8u + 6u + 1u + 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()) + 8), "SECOND");
    CloseHandle(h);
    // The directory entry's extended-attribute size.
    HANDLE dir = nullptr;
    const std::u16string nt = u"\\??\\" + dir_;
    UNICODE_STRING name{static_cast<USHORT>(2 * nt.size()), static_cast<USHORT>(2 * nt.size()),
                        const_cast<WCHAR*>(nt.c_str())};
    OBJECT_ATTRIBUTES oa{sizeof oa, nullptr, &name, 0x240, nullptr, nullptr};
    ASSERT_EQ(NtCreateFile(&dir, 0x100001, &oa, &io, nullptr, 0, 3, FILE_OPEN, 0x4021, nullptr, 0),
              STATUS_SUCCESS);
    std::vector<BYTE> entries(8192);
    UNICODE_STRING filter{2, 2, const_cast<WCHAR*>(u"f")};
    ASSERT_EQ(NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, entries.data(), 8192,
                                   FileIdBothDirectoryInformation, FALSE, &filter, FALSE),
              STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<FILE_ID_BOTH_DIR_INFORMATION*>(entries.data())->EaSize, 18u);
    NtClose(dir);
}

TEST_F(Extras, ShortNamesFollowTheNtfsRuleAndNameTheirEntries) {
    struct Case {
        const char* name;
        const char16_t* shortName;
    } cases[] = {
        {"Program Files", u"PROGRA~1"},      {"Program Files (x86)", u"PROGRA~2"},
        {"ProgramData", u"PROGRA~3"},        {"Programs and more", u"PROGRA~4"},
        {"readme.txt", u"readme.txt"},        // of 8.3 form: its own name
        {".htaccess", u"HTACCE~1"},           // leading dots go
        {"a b.c.d.long ext", u"ABCD~1.LON"},  // spaces and all dots but the last go
        {"x+y=z;[1].doc", u"X_Y_Z_~1.DOC"},   // characters 8.3 names cannot hold
        {"notes.markdown", u"NOTES~1.MAR"},
    };
    for (const Case& c : cases) ASSERT_TRUE(Put(P(c.name), c.name)) << c.name;
    for (const Case& c : cases) {
        WCHAR buffer[MAX_PATH];
        const std::u16string full = P(c.name);
        const DWORD n = GetShortPathNameW(full.c_str(), buffer, MAX_PATH);
        ASSERT_GT(n, 0u) << c.name;
        // Every component in its short form, the test's folder too.
        const std::u16string shortPath = buffer;
        EXPECT_EQ(shortPath.substr(shortPath.rfind(u'\\') + 1), c.shortName) << c.name;
        EXPECT_EQ(shortPath.substr(0, 14), u"C:\\ft\\EXTRAS~1");
        // The short name opens the entry, and comes back long.
        EXPECT_EQ(Read(dir_ + u"\\" + c.shortName), c.name);
        ASSERT_GT(GetLongPathNameW(buffer, buffer, MAX_PATH), 0u);
        EXPECT_EQ(std::u16string(buffer), full);
    }
    // The fifth with the same start gets the hashed form.
    ASSERT_TRUE(Put(P("Programmer notes"), "5"));
    WCHAR buffer[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(P("Programmer notes").c_str(), buffer, MAX_PATH), 0u);
    const std::u16string hashed =
        std::u16string(buffer).substr(std::u16string(buffer).rfind(u'\\') + 1);
    EXPECT_EQ(hashed.size(), 8u);
    EXPECT_EQ(hashed.substr(0, 2), u"PR");
    EXPECT_EQ(hashed.substr(6), u"~1");
    // Listings carry it.
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(P("Program Files").c_str(), &d);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(d.cAlternateFileName), u"PROGRA~1");
    FindClose(find);
    // A deleted entry frees its short name; a rename takes one for the new
    // name.
    ASSERT_TRUE(DeleteFileW(P("Program Files").c_str()));
    ASSERT_TRUE(MoveFileExW(P("ProgramData").c_str(), P("Program Files again").c_str(), 0));
    ASSERT_GT(GetShortPathNameW(P("Program Files again").c_str(), buffer, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(buffer).substr(std::u16string(buffer).rfind(u'\\')), u"\\PROGRA~1");
    EXPECT_EQ(Read(dir_ + u"\\PROGRA~3"), "<error 2>");
    // SetFileShortNameW.
    HANDLE h = Open(P("notes.markdown"), GENERIC_WRITE | DELETE, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetFileShortNameW(h, u"too long name"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetFileShortNameW(h, u"PROGRA~2"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(SetFileShortNameW(h, u"MYNOTES.MD"));
    CloseHandle(h);
    EXPECT_EQ(Read(dir_ + u"\\MYNOTES.MD"), "notes.markdown");
}

TEST_F(Extras, EncryptionAndCompressionAreAttributesOverPlainBytes) {
    ASSERT_TRUE(Put(P("f"), "plain"));
    ASSERT_TRUE(EncryptFileW(P("f").c_str()));
    EXPECT_NE(GetFileAttributesW(P("f").c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
    EXPECT_EQ(Read(P("f")), "plain");
    std::ifstream host(Host(P("f")));
    std::string onHost;
    std::getline(host, onHost);
    EXPECT_EQ(onHost, "plain");  // the machine has no keys
    HANDLE h = Open(P("f"), GENERIC_READ | GENERIC_WRITE, 0);
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, 2, nullptr, 0, &got, nullptr));
    CloseHandle(h);
    ASSERT_TRUE(DecryptFileW(P("f").c_str(), 0));
    EXPECT_EQ(GetFileAttributesW(P("f").c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
    h = Open(P("f"), GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, 2, nullptr, 0, &got, nullptr));
    USHORT state = 0;
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_COMPRESSION, nullptr, 0, &state, 2, &got, nullptr));
    EXPECT_EQ(state, COMPRESSION_FORMAT_LZNT1);
    EXPECT_NE(GetFileAttributesW(P("f").c_str()) & FILE_ATTRIBUTE_COMPRESSED, 0u);
    format = COMPRESSION_FORMAT_NONE;
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, 2, nullptr, 0, &got, nullptr));
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(P("f").c_str()) & FILE_ATTRIBUTE_COMPRESSED, 0u);
    // The raw export of an encrypted file imports as the same file.
    ASSERT_TRUE(Put(P("f:s"), "stream"));
    ASSERT_TRUE(EncryptFileW(P("f").c_str()));
    PVOID context = nullptr;
    ASSERT_EQ(OpenEncryptedFileRawW(P("f").c_str(), 0, &context),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::string raw;
    auto exporter = [](PBYTE data, PVOID to, ULONG length) -> DWORD {
        static_cast<std::string*>(to)->append(reinterpret_cast<char*>(data), length);
        return ERROR_SUCCESS;
    };
    ASSERT_EQ(ReadEncryptedFileRaw(exporter, &raw, context), static_cast<DWORD>(ERROR_SUCCESS));
    CloseEncryptedFileRaw(context);
    EXPECT_EQ(raw.substr(0, 8), "WSEFSRAW");
    ASSERT_EQ(OpenEncryptedFileRawW(P("g").c_str(), CREATE_FOR_IMPORT, &context),
              static_cast<DWORD>(ERROR_SUCCESS));
    struct Source {
        std::string bytes;
        std::size_t at = 0;
    } source{raw};
    auto importer = [](PBYTE data, PVOID from, PULONG length) -> DWORD {
        auto* s = static_cast<Source*>(from);
        const std::size_t n =
            std::min<std::size_t>(*length, std::min<std::size_t>(7, s->bytes.size() - s->at));
        std::memcpy(data, s->bytes.data() + s->at, n);
        s->at += n;
        *length = static_cast<ULONG>(n);
        return ERROR_SUCCESS;
    };
    ASSERT_EQ(WriteEncryptedFileRaw(importer, &source, context), static_cast<DWORD>(ERROR_SUCCESS));
    CloseEncryptedFileRaw(context);
    EXPECT_EQ(Read(P("g")), "plain");
    EXPECT_EQ(Read(P("g:s")), "stream");
    EXPECT_NE(GetFileAttributesW(P("g").c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
}

// --- The change journal --------------------------------------------------------

struct Change {
    std::u16string name;
    DWORD reasons;
    bool operator==(const Change& o) const { return name == o.name && reasons == o.reasons; }
};

std::ostream& operator<<(std::ostream& out, const Change& c) {
    return out << std::string(c.name.begin(), c.name.end()) << ":" << std::hex << c.reasons;
}

class Journal : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        WCHAR name[MAX_PATH];
        ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", name, MAX_PATH));
        std::u16string device = name;
        device.pop_back();  // the volume itself, not its root folder
        volume_ = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(volume_, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(Query(&data_));
    }
    void TearDown() override {
        CloseHandle(volume_);
        FileTest::TearDown();
    }
    bool Query(USN_JOURNAL_DATA_V0* data) {
        DWORD got = 0;
        return DeviceIoControl(volume_, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, data, sizeof *data,
                               &got, nullptr) != FALSE;
    }
    // The records from `start` with a reason of `mask`, and the next USN.
    std::vector<Change> Read(LONGLONG start, DWORD mask = 0xFFFFFFFF, bool onClose = false,
                             LONGLONG* next = nullptr, DWORD size = 65536) {
        READ_USN_JOURNAL_DATA_V0 in{start, mask, onClose ? 1u : 0u, 0, 0, data_.UsnJournalID};
        std::vector<BYTE> out(size);
        DWORD got = 0;
        std::vector<Change> changes;
        if (!DeviceIoControl(volume_, FSCTL_READ_USN_JOURNAL, &in, sizeof in, out.data(), size,
                             &got, nullptr)) {
            changes.push_back({u"<error>", GetLastError()});
            return changes;
        }
        if (next) std::memcpy(next, out.data(), 8);
        for (DWORD at = 8; at < got;) {
            const auto* r = reinterpret_cast<const USN_RECORD_V2*>(out.data() + at);
            EXPECT_EQ(r->MajorVersion, 2);
            changes.push_back({std::u16string(reinterpret_cast<const char16_t*>(out.data() + at +
                                                                                r->FileNameOffset),
                                              r->FileNameLength / 2),
                               r->Reason});
            at += r->RecordLength;
        }
        return changes;
    }

    HANDLE volume_ = INVALID_HANDLE_VALUE;
    USN_JOURNAL_DATA_V0 data_{};
};

TEST_F(Journal, EveryChangeOfTheMachinesProgramsIsRecorded) {
    const LONGLONG start = data_.NextUsn;
    HANDLE h = Open(P("a.txt"), GENERIC_WRITE, 0, CREATE_NEW);
    DWORD put = 0;
    WriteFile(h, "12345", 5, &put, nullptr);
    WriteFile(h, "678", 3, &put, nullptr);  // the same reasons: no record
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    WriteFile(h, "x", 1, &put, nullptr);
    CloseHandle(h);
    ASSERT_TRUE(SetFileAttributesW(P("a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(MoveFileExW(P("a.txt").c_str(), P("b.txt").c_str(), 0));
    ASSERT_TRUE(Put(P("b.txt:s"), "s"));
    ASSERT_TRUE(DeleteFileW(P("b.txt").c_str()));
    const DWORD create = USN_REASON_FILE_CREATE, extend = USN_REASON_DATA_EXTEND,
                over = USN_REASON_DATA_OVERWRITE, close = USN_REASON_CLOSE,
                basic = USN_REASON_BASIC_INFO_CHANGE;
    const std::vector<Change> expected = {
        {u"a.txt", create},
        {u"a.txt", create | extend},
        {u"a.txt", create | extend | over},
        {u"a.txt", create | extend | over | close},
        {u"a.txt", basic},
        {u"a.txt", basic | close},
        {u"a.txt", USN_REASON_RENAME_OLD_NAME},
        {u"b.txt", USN_REASON_RENAME_NEW_NAME},
        {u"b.txt", USN_REASON_RENAME_NEW_NAME | close},
        {u"b.txt", USN_REASON_STREAM_CHANGE},
        {u"b.txt", USN_REASON_STREAM_CHANGE | USN_REASON_NAMED_DATA_EXTEND},
        {u"b.txt", USN_REASON_STREAM_CHANGE | USN_REASON_NAMED_DATA_EXTEND | close},
        {u"b.txt", USN_REASON_FILE_DELETE | close},
    };
    EXPECT_EQ(Read(start), expected);
    // The mask and the close filter.
    EXPECT_EQ(Read(start, USN_REASON_RENAME_OLD_NAME | USN_REASON_FILE_DELETE),
              (std::vector<Change>{expected[6], expected[12]}));
    EXPECT_EQ(Read(start, 0xFFFFFFFF, true).size(), 5u);
    // A buffer that holds one record: the next USN is the second's.
    LONGLONG next = 0;
    EXPECT_EQ(Read(start, 0xFFFFFFFF, false, &next, 8 + 80).size(), 1u);
    EXPECT_EQ(Read(next).front(), expected[1]);
    // The journal moved on past them, still the same journal.
    USN_JOURNAL_DATA_V0 now{};
    ASSERT_TRUE(Query(&now));
    EXPECT_GT(now.NextUsn, start);
    EXPECT_EQ(now.UsnJournalID, data_.UsnJournalID);
}

TEST_F(Journal, DeletionWrapAndTheRangeAsDocumented) {
    // Below the first USN, or another journal's id.
    EXPECT_EQ(Read(data_.FirstUsn - 8 >= 0 ? data_.FirstUsn - 8 : -8).front().reasons,
              static_cast<DWORD>(ERROR_JOURNAL_ENTRY_DELETED));
    DELETE_USN_JOURNAL_DATA del{data_.UsnJournalID, USN_DELETE_FLAG_DELETE};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(volume_, FSCTL_DELETE_USN_JOURNAL, &del, sizeof del, nullptr, 0,
                                &got, nullptr));
    USN_JOURNAL_DATA_V0 gone{};
    EXPECT_FALSE(Query(&gone));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_JOURNAL_NOT_ACTIVE));
    ASSERT_TRUE(Put(P("unseen"), "x"));
    // A new journal with a small maximum: a new id, and the oldest records
    // go as new ones come.
    CREATE_USN_JOURNAL_DATA create{4096, 1024};
    ASSERT_TRUE(DeviceIoControl(volume_, FSCTL_CREATE_USN_JOURNAL, &create, sizeof create, nullptr,
                                0, &got, nullptr));
    USN_JOURNAL_DATA_V0 fresh{};
    ASSERT_TRUE(Query(&fresh));
    EXPECT_NE(fresh.UsnJournalID, data_.UsnJournalID);
    EXPECT_EQ(fresh.FirstUsn, fresh.NextUsn);
    EXPECT_EQ(fresh.LowestValidUsn, fresh.FirstUsn);
    const LONGLONG origin = fresh.FirstUsn;
    data_ = fresh;
    EXPECT_TRUE(Read(0).empty());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Put(P("file number " + std::to_string(i)), "x"));
    USN_JOURNAL_DATA_V0 wrapped{};
    ASSERT_TRUE(Query(&wrapped));
    EXPECT_GT(wrapped.FirstUsn, origin);
    EXPECT_LE(wrapped.NextUsn - wrapped.FirstUsn, 4096 + 1024);
    EXPECT_EQ(Read(origin).front().reasons, static_cast<DWORD>(ERROR_JOURNAL_ENTRY_DELETED));
    const std::vector<Change> kept = Read(0);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(),
              (Change{u"file number 99",
                      USN_REASON_FILE_CREATE | USN_REASON_DATA_EXTEND | USN_REASON_CLOSE}));
    // Back to the default sizes for the tests that follow.
    CREATE_USN_JOURNAL_DATA sizes{32 << 20, 8 << 20};
    ASSERT_TRUE(DeviceIoControl(volume_, FSCTL_CREATE_USN_JOURNAL, &sizes, sizeof sizes, nullptr, 0,
                                &got, nullptr));
}

}  // namespace
}  // namespace winsys_test
