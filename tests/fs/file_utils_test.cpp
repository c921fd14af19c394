// FileUtils by path, the special folders and the memory file.
#include "fs/file_utils.h"

#include "fs/memory_file.h"
#include "fs/xml_file_stream.h"
#include "fs_fixture.h"

using fs_test::DirTest;
using fs_test::N;

namespace {
class Utils : public DirTest {};
}  // namespace

TEST(FileUtilsPaths, CombineParentAndName) {
    EXPECT_EQ(FileUtils::CombinePath(u"C:\\a", u"b"), u"C:\\a\\b");
    EXPECT_EQ(FileUtils::CombinePath(u"C:\\a\\", u"b"), u"C:\\a\\b");
    // Only the end of the left part is looked at: an empty one still gets a separator, and a
    // leading backslash on the right is kept, giving two.
    EXPECT_EQ(FileUtils::CombinePath(u"", u"b"), u"\\b");
    EXPECT_EQ(FileUtils::CombinePath(u"C:\\a", u"\\b"), u"C:\\a\\\\b");
    EXPECT_EQ(FileUtils::JoinPath(u"C:\\a", u"b"), u"C:\\a\\b");
    // Without a separator, both the parent and the name are the whole string.
    EXPECT_EQ(FileUtils::GetParentPath(u"name"), u"name");
    EXPECT_EQ(FileUtils::GetFileName(u"name"), u"name");
    EXPECT_EQ(FileUtils::GetFileName(u"C:\\a\\"), u"");
    // The cut is at the last backslash, which is dropped, so a drive root loses its slash.
    EXPECT_EQ(FileUtils::GetParentPath(u"C:\\"), u"C:");
}

TEST_F(Utils, OpenCreateExistAndEnumerate) {
    const std::u16string file = path_ + u"\\a.bin";
    FileUtils::WriteBinaryFile(file, "abc", 3);
    EXPECT_TRUE(FileUtils::FileExist(file));
    EXPECT_TRUE(FileUtils::FileExist(path_));  // a folder counts too
    EXPECT_TRUE(FileUtils::DirectoryExist(path_));
    EXPECT_FALSE(FileUtils::DirectoryExist(path_ + u"\\nope"));
    EXPECT_FALSE(FileUtils::FileExist(path_ + u"\\nope"));
    // DirectoryExist answers false even when parent folders are missing, whereas FileExist below
    // throws in that case.
    EXPECT_FALSE(FileUtils::DirectoryExist(path_ + u"\\x\\y\\z"));
    try {
        // Two missing levels above the name: path not found, which is no "missing".
        FileUtils::FileExist(path_ + u"\\x\\y\\z\\w");
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), FileUtils::kCannotStatFile);
    }
    // Writing zero bytes from a null pointer is allowed and replaces the old 3 bytes, as the size
    // of 0 below confirms.
    FileUtils::WriteBinaryFile(file, nullptr, 0);
    std::u16string full;
    std::unique_ptr<si_file> in(FileUtils::OpenFileI(file, full, false));
    EXPECT_EQ(in->GetSize(), 0u);
    EXPECT_EQ(full, path_ + u"\\a.bin");
    try {
        FileUtils::OpenFileI(path_ + u"\\missing", full, false);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), FileUtils::kCannotOpenFile);
        EXPECT_EQ(e.GetText(), u"Cannot open file.");
        EXPECT_EQ(std::u16string(e.GetWideString("path")), path_ + u"\\missing");
        // The outer error says which operation failed and on which path; the reason from the file
        // layer is kept as its cause.
        EXPECT_EQ(e.GetCause().GetCode(), FileErrors::kFileNotFound);
    }
    std::unique_ptr<rio_file> made(FileUtils::OpenOrCreateFileIO(path_ + u"\\new", false));
    EXPECT_TRUE(made);
    try {
        // A missing file is created, but a missing parent folder is not.
        FileUtils::OpenOrCreateFileIO(path_ + u"\\nodir\\new", false);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), FileUtils::kCannotCreateFile);
    }
    // Creates both missing levels in one call.
    FileUtils::CreateDirectory(path_ + u"\\d1\\d2");
    FileUtils::WriteBinaryFile(path_ + u"\\d1\\d2\\deep.txt", "x", 1);
    std::vector<std::string> seen;
    EXPECT_FALSE(FileUtils::EnumerateFilesInDirectory(
        path_,
        [&](const std::u16string& name, const std::u16string& fullPath) {
            // Returning false continues the enumeration, and the call then returns false at its
            // end. Returning true, as in the last call of this test, makes it return true.
            seen.push_back(N(name) + "=" + N(fullPath));
            return false;
        },
        true, false));
    // Sorted so the check does not depend on the order of enumeration. The three entries are
    // a.bin, deep.txt and new; the folders d1 and d2 are not reported.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], "deep.txt=" + N(path_) + "\\d1\\d2\\deep.txt");
    EXPECT_TRUE(FileUtils::EnumerateFilesInDirectory(
        path_, [](const std::u16string&, const std::u16string&) { return true; }, true, false));
}

TEST(FileUtilsFolders, SpecialFoldersOfTheProfile) {
    EXPECT_EQ(N(FileUtils::QueryDirectoryFullPathByID(3)), "C:\\ProgramData\\");
    EXPECT_EQ(N(FileUtils::QueryDirectoryFullPathByID(4)), "C:\\ProgramData\\Vudozud");
    // The user name differs between machines, so only the parts around it are checked. The path
    // ends in a backslash, as the check for id 7 appends the name directly.
    const std::string appData = N(FileUtils::QueryDirectoryFullPathByID(6));
    EXPECT_EQ(appData.rfind("C:\\Users\\", 0), 0u) << appData;
    EXPECT_NE(appData.find("\\AppData\\Roaming\\"), std::string::npos) << appData;
    EXPECT_EQ(N(FileUtils::QueryDirectoryFullPathByID(7)), appData + "Vudozud");
    const std::string temp = N(FileUtils::QueryDirectoryFullPathByID(2));
    EXPECT_EQ(temp.back(), '\\');
    const std::string cwd = N(FileUtils::QueryDirectoryFullPathByID(1));
    EXPECT_EQ(cwd.back(), '\\');
    // Unlike ids 1 and 2, id 0 gives a path without a trailing backslash.
    EXPECT_NE(N(FileUtils::QueryDirectoryFullPathByID(0)).back(), '\\');
    try {
        FileUtils::QueryDirectoryFullPathByID(8);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), FileUtils::kBadDirectoryId);
    }
    // The common application data folder through the directory objects,
    // made when missing.
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    std::unique_ptr<i_dir> common(current->OpenSpecialDir(EntryKind::kCommonAppData));
    ASSERT_TRUE(common) << current->PeekLastError().ToUtf8String();
    EXPECT_EQ(N(common->GetPath()), "C:\\ProgramData\\");
    // An unsupported id gives a null pointer and leaves the error in the slot of the directory
    // that was asked, where QueryDirectoryFullPathByID throws.
    std::unique_ptr<i_dir> net(current->OpenSpecialDir(139));
    EXPECT_FALSE(net);
    EXPECT_EQ(current->TakeLastError().GetCode(), FileErrors::kNotSupported);
}

TEST(MemoryFile, RoundTripUpToTheLimit) {
    std::unique_ptr<Common::MemoryFile> f(Common::MemoryFile::Create());
    EXPECT_EQ(f->GetData(), nullptr);
    // Seeking past the end is allowed; the write then fills the gap with zeros, so the size is 5 +
    // 10 = 15.
    f->SeekBegin(5);
    f->Write("0123456789", 10);
    ASSERT_EQ(f->GetSize(), 15u);
    EXPECT_EQ(std::string(static_cast<const char*>(f->GetData()), 15),
              std::string(5, '\0') + "0123456789");
    // Keeps four of the five gap zeros. Writing 3 bytes at offset 2 then overwrites two of them
    // and grows the file to 5.
    f->Truncate(4);
    f->SeekBegin(2);
    f->Write("abc", 3);
    EXPECT_EQ(std::string(static_cast<const char*>(f->GetData()), 5), std::string(2, '\0') + "abc");
    EXPECT_EQ(f->SeekEnd(-1), 4u);
    char b[5];
    std::uint32_t n = 0;
    // One byte remains after offset 4, and the read reports that count.
    f->Read(b, 5, &n);
    EXPECT_EQ(n, 1u);
    f->Truncate(0);
    EXPECT_EQ(f->GetData(), nullptr);

    // At the limit: 2 of 8 bytes fit, then the disk is full.
    f->SeekBegin(Common::MemoryFile::kCapacity - 2);
    f->Write("abcdefgh", 8, &n);
    EXPECT_EQ(n, 2u);
    // The file is now at its limit, so no byte fits and the exact write records disk full.
    f->Write("abcdefgh", 8);
    EXPECT_EQ(f->TakeLastError().GetCode(), FileErrors::kDiskFull);
    EXPECT_EQ(f->GetSize(), Common::MemoryFile::kCapacity);
    f->SeekBegin(Common::MemoryFile::kCapacity - 2);
    char tail[2];
    f->Read(tail, 2);
    EXPECT_EQ(std::string(tail, 2), "ab");
    // Growing past the limit through Truncate gives a write error, not disk full.
    f->Truncate(Common::MemoryFile::kCapacity + 1);
    EXPECT_EQ(f->TakeLastError().GetCode(), FileErrors::kWriteError);
    f->Truncate(0);
    ioctl_request r{MakeIoctlCode('A', 'B', 'C', 'D')};
    f->IOCTL(&r);
    EXPECT_EQ(f->TakeLastError().GetCode(), FileErrors::kNotSupported);
}

TEST(XmlFileStream, ReadsAndWritesThroughFileObjects) {
    std::unique_ptr<Common::MemoryFile> f(Common::MemoryFile::Create());
    xml_parser::ofile_output out(f.get());
    EXPECT_TRUE(out.WriteAll("<a>text</a>", 11));
    out.Flush();
    EXPECT_TRUE(out.IsOk());
    // Both streams work on the same file object and its one position, which stands at 11 after the
    // output, so it must go back to the start before reading.
    f->Rewind();
    xml_parser::ifile_input in(f.get());
    char buffer[11];
    EXPECT_TRUE(in.ReadExact(buffer, 11));
    EXPECT_EQ(std::string(buffer, 11), "<a>text</a>");
    // All 11 bytes are consumed, so one more fails, and the file's end-of-file error can be taken
    // through the stream.
    EXPECT_FALSE(in.ReadExact(buffer, 1));
    EXPECT_EQ(in.TakeLastError().GetCode(), FileErrors::kEndOfFile);
}
