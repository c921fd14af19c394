// The NT-path directory through OpenCurrentDir: files and trees under C:\,
// listings, links, the tree operations and error mapping.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/xml_parser.h"
#include "fs/file_utils.h"
#include "fs/xml_file_stream.h"
#include "fs_fixture.h"

using fs_test::DirTest;
using fs_test::N;
using fs_test::W;

namespace {

class WinntDir : public DirTest {};

std::uint32_t KindOf(i_dir* dir, const char16_t* name) {
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator(name));
    return it ? it->GetKind() : 0xFFFFFFFFu;
}

}  // namespace

TEST_F(WinntDir, FilesAndFoldersOpenListRenameCopyRemove) {
    ASSERT_TRUE(Put(u"a.txt", "hello"));
    dir_->CreateDir(u"sub", nullptr);
    ASSERT_TRUE(dir_->IsOk());
    dir_->CreateDir(u"sub", nullptr);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kAlreadyExists);

    std::vector<std::string> names = List(dir_.get());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));  // no "." and ".."

    {
        std::unique_ptr<i_dir::iterator> it(dir_->GetIterator(u"A.TXT"));
        ASSERT_TRUE(it);
        EXPECT_EQ(N(it->GetName()), "a.txt");
        EXPECT_EQ(it->GetSize(), 5u);
        EXPECT_EQ(it->GetKind(), EntryKind::kFile);
        EXPECT_NE(it->InodeId(), 0u);
        EXPECT_EQ(it->GetHardlinkCount(), 1u);
        EXPECT_GT(it->GetLastWriteTime(), 1600000000000LL);
        it->Next();  // a single-name listing reads one block
        EXPECT_EQ(it->PeekLastError().GetCode(), FileErrors::kEndOfFile);
    }
    EXPECT_EQ(KindOf(dir_.get(), u"sub"), EntryKind::kDirectory);

    dir_->Rename(u"a.txt", u"sub\\b.txt");
    ASSERT_TRUE(dir_->IsOk()) << dir_->PeekLastError().ToUtf8String();
    std::unique_ptr<rio_dir> sub(dir_->OpenDir(u"sub"));
    EXPECT_EQ(Get(sub.get(), u"b.txt"), "hello");

    FileUtils::CopyFile(path_ + u"\\sub\\b.txt", path_ + u"\\c.txt");
    EXPECT_EQ(Get(dir_.get(), u"c.txt"), "hello");
    // Copying over a longer file leaves exactly the source's bytes.
    ASSERT_TRUE(Put(u"long.txt", "0123456789"));
    FileUtils::CopyFile(path_ + u"\\c.txt", path_ + u"\\long.txt");
    EXPECT_EQ(Get(dir_.get(), u"long.txt"), "hello");

    dir_->CreateHardLink(u"hard.txt", u"c.txt");
    ASSERT_TRUE(dir_->IsOk());
    {
        std::unique_ptr<i_dir::iterator> it(dir_->GetIterator(u"hard.txt"));
        EXPECT_EQ(it->GetHardlinkCount(), 2u);
    }

    dir_->Remove(u"c.txt");
    EXPECT_TRUE(dir_->IsOk());
    std::unique_ptr<i_dir::iterator> gone(dir_->GetIterator(u"c.txt"));
    EXPECT_FALSE(gone);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kFileNotFound);
    std::unique_ptr<i_dir::iterator> bad(dir_->GetIterator(u"c*"));
    EXPECT_FALSE(bad);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kOpenError);

    dir_->RemoveDir(u"sub");
    EXPECT_EQ(dir_->TakeLastError().Find(FileErrors::kDeleteError).GetCode(),
              FileErrors::kDeleteError);  // not empty
    EXPECT_FALSE(RemoveDirRecursive(dir_.get(), true).IsSet());
    EXPECT_TRUE(List(dir_.get()).empty());
    EXPECT_TRUE(std::filesystem::exists(host_));
    EXPECT_FALSE(RemoveDirRecursive(dir_.get(), false).IsSet());
    EXPECT_FALSE(std::filesystem::exists(host_));
}

TEST_F(WinntDir, EmptyListingAndSelfIterators) {
    std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
    ASSERT_TRUE(it);
    EXPECT_TRUE(dir_->IsOk());
    EXPECT_EQ(it->PeekLastError().GetCode(), FileErrors::kEndOfFile);
    EXPECT_EQ(it->GetName(), nullptr);

    std::unique_ptr<i_dir::iterator> self(dir_->GetSelfIterator());
    ASSERT_TRUE(self);
    EXPECT_EQ(N(self->GetName()), name_);
    EXPECT_EQ(self->GetKind(), EntryKind::kDirectory);

    std::unique_ptr<rio_dir> drive(current_->OpenDir(u"c:\\"));
    std::unique_ptr<i_dir::iterator> letter(drive->GetSelfIterator());
    ASSERT_TRUE(letter);
    EXPECT_EQ(N(letter->GetName()), "C:");
    EXPECT_EQ(letter->GetKind(), EntryKind::kFixedDrive);
    EXPECT_EQ(drive->GetDriveKind(), EntryKind::kFixedDrive);

    std::unique_ptr<rio_dir> root(OpenMachineRoot());
    std::unique_ptr<i_dir::iterator> drives(root->GetIterator());
    ASSERT_TRUE(drives);
    EXPECT_EQ(N(drives->GetName()), "C:");
    std::unique_ptr<i_dir::iterator> q(root->GetIterator(u"q:"));
    EXPECT_FALSE(q);
    EXPECT_EQ(root->TakeLastError().GetCode(), FileErrors::kEndOfFile);
    std::unique_ptr<i_dir::iterator> rootSelf(root->GetSelfIterator());
    EXPECT_EQ(rootSelf->GetKind(), EntryKind::kMachineRoot);

    std::unique_ptr<rio_dir> missing(dir_->OpenDir(u"nope"));
    ASSERT_TRUE(missing);  // opening a directory object needs no folder
    std::unique_ptr<i_dir::iterator> none(missing->GetSelfIterator());
    EXPECT_FALSE(none);
    EXPECT_EQ(missing->TakeLastError().GetCode(), FileErrors::kFileNotFound);
}

TEST_F(WinntDir, DriveFactsAndRelation) {
    std::uint64_t total = 0, free = 0, available = 0;
    dir_->GetDriveSize(&total, &free, &available);
    EXPECT_TRUE(dir_->IsOk()) << dir_->PeekLastError().ToUtf8String();
    EXPECT_GT(total, 0u);
    EXPECT_EQ(free, available);
    char16_t label[64];
    dir_->GetVolumeLabel(label, 64);  // below the volume root: no retry
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kReadError);
    EXPECT_EQ(label[0], u'\0');
    std::unique_ptr<rio_dir> drive(current_->OpenDir(u"C:\\"));
    drive->GetVolumeLabel(label, 64);
    EXPECT_TRUE(drive->IsOk());
    EXPECT_EQ(dynamic_cast<winnt_dir*>(dir_.get())->GetSectorSize(), 512u);

    std::unique_ptr<rio_dir> a(current_->OpenDir(u"C:\\a"));
    std::unique_ptr<rio_dir> ab(current_->OpenDir(u"C:\\a\\b"));
    std::unique_ptr<rio_dir> ab2(current_->OpenDir(u"C:\\ab"));
    std::unique_ptr<rio_dir> A(current_->OpenDir(u"c:\\A"));
    std::unique_ptr<rio_dir> root(OpenMachineRoot());
    EXPECT_EQ(a->GetRelation(ab.get()), 1);
    EXPECT_EQ(a->GetRelation(ab2.get()), 2);
    EXPECT_EQ(a->GetRelation(A.get()), 0);
    EXPECT_EQ(root->GetRelation(a.get()), 1);
    EXPECT_EQ(a->GetRelation(nullptr), 2);
}

TEST_F(WinntDir, CreateDirRecursiveMakesMissingParents) {
    std::unique_ptr<rio_dir> deep(dir_->OpenDir(u"a\\b\\c"));
    EXPECT_FALSE(CreateDirRecursive(deep.get(), nullptr).IsSet());
    EXPECT_TRUE(std::filesystem::is_directory(host_ + "/a/b/c"));
    EXPECT_FALSE(CreateDirRecursive(deep.get(), nullptr).IsSet());  // exists: success
    ASSERT_TRUE(Put(u"file", "x"));
    std::unique_ptr<rio_dir> asFile(dir_->OpenDir(u"file"));
    EXPECT_FALSE(CreateDirRecursive(asFile.get(), nullptr).IsSet());  // already-exists
}

TEST_F(WinntDir, JunctionsAndLinksAreReportedNotFollowed) {
    dir_->CreateDir(u"target", nullptr);
    std::unique_ptr<rio_dir> target(dir_->OpenDir(u"target"));
    {
        std::unique_ptr<rio_file> f(target->CreateIO(u"keep.txt", false, nullptr));
        ASSERT_TRUE(f);
    }
    dir_->CreateDir(u"tree", nullptr);
    std::unique_ptr<rio_dir> tree(dir_->OpenDir(u"tree"));
    tree->CreateSymLink(u"junction", (path_ + u"\\target").c_str(), 0, nullptr);
    ASSERT_TRUE(tree->IsOk()) << tree->PeekLastError().ToUtf8String();
    ASSERT_EQ(::symlink("../target/keep.txt", (host_ + "/tree/filelink").c_str()), 0);
    {
        std::unique_ptr<i_dir::iterator> it(tree->GetIterator(u"junction"));
        ASSERT_TRUE(it);
        EXPECT_EQ(it->GetKind(), EntryKind::kDirReparsePoint);
        ASSERT_TRUE(it->GetLinkTarget());
        EXPECT_EQ(N(it->GetLinkTarget()), N(path_) + "\\target");
    }
    {
        std::unique_ptr<i_dir::iterator> it(tree->GetIterator(u"filelink"));
        ASSERT_TRUE(it);
        EXPECT_EQ(it->GetKind(), EntryKind::kFileSymLink);
        ASSERT_TRUE(it->GetLinkTarget());
        EXPECT_EQ(N(it->GetLinkTarget()), "..\\target\\keep.txt");  // relative, unchanged
    }
    // The recursive enumeration does not descend into the junction.
    int seen = 0;
    FileUtils::EnumerateFilesInDirectory(
        path_ + u"\\tree",
        [&](const std::u16string&, const std::u16string&) {
            ++seen;
            return false;
        },
        true, false);
    EXPECT_EQ(seen, 0);
    // Top-level file links are followed when asked, relative to the link.
    std::vector<std::string> followed;
    FileUtils::EnumerateFilesInDirectory(
        path_ + u"\\tree",
        [&](const std::u16string& name, const std::u16string& full) {
            followed.push_back(N(name) + "=" + N(full));
            return false;
        },
        true, true);
    EXPECT_EQ(followed, std::vector<std::string>{"keep.txt=" + N(path_) + "\\target\\keep.txt"});
    // Removing the tree removes the junction and leaves its target alone.
    EXPECT_FALSE(RemoveDirRecursive(tree.get(), false).IsSet());
    EXPECT_FALSE(std::filesystem::exists(host_ + "/tree"));
    EXPECT_TRUE(std::filesystem::exists(host_ + "/target/keep.txt"));
}

TEST_F(WinntDir, JunctionOntoExistingDirectoryKeepsItOnFailure) {
    dir_->CreateDir(u"existing", nullptr);
    // A target outside the machine is refused; the existing folder stays.
    dir_->CreateSymLink(u"existing", u"\\\\server\\share\\dir", 0, nullptr);
    EXPECT_EQ(dir_->TakeLastError().GetCode(), FileErrors::kNetworkDisconnected);
    EXPECT_TRUE(std::filesystem::is_directory(host_ + "/existing"));
    EXPECT_FALSE(std::filesystem::is_symlink(host_ + "/existing"));
}

TEST_F(WinntDir, RemoveDirRecursiveGoesOnAfterALockedFile) {
    dir_->CreateDir(u"t", nullptr);
    std::unique_ptr<rio_dir> t(dir_->OpenDir(u"t"));
    t->CreateDir(u"inner", nullptr);
    std::unique_ptr<rio_dir> inner(t->OpenDir(u"inner"));
    {
        std::unique_ptr<rio_file> a(inner->CreateIO(u"a", false, nullptr));
        std::unique_ptr<rio_file> b(inner->CreateIO(u"b", false, nullptr));
        std::unique_ptr<rio_file> c(t->CreateIO(u"c", false, nullptr));
    }
    t->CreateDir(u"other", nullptr);
    // Held open without delete sharing.
    std::unique_ptr<rio_file> held(inner->OpenIO(u"a", false));
    ASSERT_TRUE(held);
    Common::Error e = RemoveDirRecursive(t.get(), false);
    EXPECT_EQ(e.GetCode(), FileErrors::kLockFailed) << e.ToUtf8String();
    EXPECT_TRUE(std::filesystem::exists(host_ + "/t/inner/a"));
    EXPECT_FALSE(std::filesystem::exists(host_ + "/t/inner/b"));
    EXPECT_FALSE(std::filesystem::exists(host_ + "/t/c"));
    EXPECT_FALSE(std::filesystem::exists(host_ + "/t/other"));
}

TEST_F(WinntDir, CopyAndFileSizes) {
    ASSERT_TRUE(Put(u"src", std::string(10, 'x')));
    std::unique_ptr<si_file> in(dir_->OpenI(u"src", false));
    std::unique_ptr<rio_file> out(dir_->CreateIO(u"dst", false, nullptr));
    std::uint64_t copied = 0;
    EXPECT_FALSE(SimpleCopyFile(in.get(), out.get(), &copied, 4).IsSet());
    EXPECT_EQ(copied, 10u);
    EXPECT_EQ(out->GetSize(), 10u);
    out->SeekBegin(3);
    out->Truncate(5);
    EXPECT_EQ(out->SeekCurrent(0), 3u);
    EXPECT_EQ(out->SeekEnd(0), 5u);
    out->SeekBegin(0);
    EXPECT_EQ(out->SeekCurrent(-1), 0u);  // before the start
    EXPECT_EQ(out->TakeLastError().GetCode(), FileErrors::kSeekError);
    char b[8];
    std::uint32_t n = 9;
    out->SeekBegin(5);
    out->Read(b, 8, &n);  // at the end: no error
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(out->IsOk());
    EXPECT_EQ(SimpleCopyFile(nullptr, out.get(), 4).GetCode(), FileErrors::kReadError);
}

TEST_F(WinntDir, XmlDocumentsThroughWindowsFiles) {
    ASSERT_TRUE(Put(u"doc.xml", "<?xml version=\"1.0\"?><root><child a=\"1\"/></root>"));
    std::unique_ptr<si_file> in(dir_->OpenI(u"doc.xml", false));
    xml_parser::ifile_input input(in.get());
    xml_parser::document doc;
    int line = 0, column = 0;
    ASSERT_TRUE(xml_parser::ParseDocument(doc, input, line, column));
    ASSERT_TRUE(doc.Root());
    EXPECT_TRUE(doc.Root()->FindChild("child"));
    std::unique_ptr<rio_file> out(dir_->CreateIO(u"copy.xml", false, nullptr));
    xml_parser::ofile_output output(out.get());
    xml_parser::WriteDocument(doc, output, xml_parser::WRITE_NO_DECLARATION);
    EXPECT_TRUE(output.IsOk());
    out.reset();
    EXPECT_NE(Get(dir_.get(), u"copy.xml").find("<child a=\"1\""), std::string::npos);
}
