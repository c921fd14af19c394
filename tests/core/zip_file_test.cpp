// The ZIP reader against archives made by the zip tool and by Python's
// zipfile (deflated, stored, ZIP64, data descriptors), crafted and damaged
// archives, and archives inside other data.
#include "core/zip_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/text.h"
#include "fuzz/zip_target.h"

namespace {

namespace fs = std::filesystem;
using Common::archive_dir;
using Common::archive_iterator;
using Common::ref_ptr;
using Common::sized_input;

std::string ReadHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteHostFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string SourceDir() {
    return fs::path(__FILE__).parent_path().string();
}

// The test folder inside the machine (C:\ziptests) and its host path.
fs::path HostDir() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "ziptests";
}
std::u16string WinPath(const std::string& name) {
    return u"C:\\ziptests\\" + Core::ConvertFromUtf8(name);
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

class ZipFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::path dir = HostDir();
        fs::remove_all(dir);
        fs::create_directories(dir / "src" / "bin");
        fs::create_directories(dir / "src" / "dir");
        std::mt19937 rng(7);
        std::string random(300000, '\0');
        for (char& c : random) c = static_cast<char>(rng());
        std::string text;
        for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + " of the text\n";
        WriteHostFile(dir / "src" / "text.txt", text);
        WriteHostFile(dir / "src" / "bin" / "random.bin", random);
        WriteHostFile(dir / "src" / "empty", "");
        WriteHostFile(dir / "src" / "dir" / "sub.txt", "sub");
        std::string cd = "cd '" + (dir / "src").string() + "' && ";
        ASSERT_EQ(0, Shell(cd + "zip -q -X -r ../zip_deflate.zip ."));
        ASSERT_EQ(0, Shell(cd + "zip -q -X -0 -r ../zip_stored.zip ."));
        ASSERT_EQ(0, Shell(cd + "zip -q -X -fz -r ../zip_zip64.zip ."));
        ASSERT_EQ(0, Shell(cd + "zip -q -X - text.txt bin/random.bin | cat > ../zip_stream.zip"));
        ASSERT_EQ(0, Shell("python3 '" + SourceDir() + "/../data/zip/make_fixtures.py' '" +
                           (dir / "fx").string() + "'"));
    }

    static ref_ptr<archive_dir> Open(const std::string& name) {
        return ref_ptr<archive_dir>(
            Common::OpenZipFile(Common::OpenHostFile(WinPath(name).c_str())));
    }
    static ref_ptr<archive_dir> OpenChecked(const std::string& name) {
        Common::random_input* file = Common::OpenHostFile(WinPath(name).c_str());
        EXPECT_NE(file, nullptr) << name;
        return ref_ptr<archive_dir>(Common::OpenZipFileChecked(file));
    }

    // Reads an entry to its end in chunks of `chunk`; the final error code
    // goes to *code.
    static std::string ReadEntry(archive_dir& dir, const std::u16string& name, std::size_t chunk,
                                 std::uint32_t* code) {
        ref_ptr<sized_input> f(dir.OpenI(name.c_str(), 0));
        std::string out;
        if (!f) {
            *code = dir.LastError().GetCode();
            return out;
        }
        std::vector<char> buffer(chunk);
        for (;;) {
            std::size_t n = 0;
            f->Read(buffer.data(), chunk, &n);
            if (n == 0) break;
            out.append(buffer.data(), n);
        }
        *code = f->LastError().GetCode();
        return out;
    }

    // name -> bytes of every entry, in archive order of listing.
    static std::vector<std::pair<std::string, std::string>> ReadAll(archive_dir& dir,
                                                                    std::size_t chunk) {
        std::vector<std::pair<std::string, std::string>> all;
        ref_ptr<archive_iterator> it(dir.GetIterator());
        EXPECT_TRUE(it);
        if (!it) return all;
        do {
            std::u16string name = it->GetName();
            std::uint32_t code = 0;
            std::string bytes = ReadEntry(dir, name, chunk, &code);
            EXPECT_EQ(code, 0u) << Core::ConvertToUtf8(name);
            EXPECT_EQ(bytes.size(), it->GetSize());
            all.emplace_back(Core::ConvertToUtf8(name), bytes);
        } while (it->Next());
        EXPECT_EQ(it->LastError().GetCode(), Common::kErrorEndOfFile);
        return all;
    }
};

TEST_F(ZipFile, ArchivesOfTheZipToolReadBackByteForByte) {
    fs::path src = HostDir() / "src";
    for (const char* archive : {"zip_deflate.zip", "zip_stored.zip", "zip_zip64.zip"}) {
        SCOPED_TRACE(archive);
        auto dir = Open(archive);
        ASSERT_TRUE(dir);
        std::map<std::string, std::string> seen;
        for (auto& [name, bytes] : ReadAll(*dir, 65536)) seen[name] = bytes;
        EXPECT_EQ(seen.size(), 6u);  // 4 files and the folders bin/ and dir/
        for (const char* name : {"text.txt", "bin/random.bin", "empty", "dir/sub.txt"}) {
            ASSERT_TRUE(seen.count(name)) << name;
            EXPECT_TRUE(seen[name] == ReadHostFile(src / name)) << name;
        }
        EXPECT_TRUE(seen.count("dir/") && seen["dir/"].empty());
    }
    // Written to a pipe: data descriptors (flag bit 3) and no sizes in the
    // local headers.
    auto dir = Open("zip_stream.zip");
    ASSERT_TRUE(dir);
    auto all = ReadAll(*dir, 1000);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].second == ReadHostFile(src / "text.txt"));
    EXPECT_TRUE(all[1].second == ReadHostFile(src / "bin/random.bin"));
}

TEST_F(ZipFile, ArchivesOfPythonReadBackByteForByte) {
    std::string text, binary;
    for (int i = 0; i < 4000; ++i)
        text += "line " + std::to_string(i) + " of a compressible text\n";
    for (int i = 0; i < 50000; ++i) binary += static_cast<char>((i * 7919 + (i >> 3)) & 0xFF);
    for (const char* archive :
         {"fx/py_deflate.zip", "fx/py_stored.zip", "fx/py_zip64.zip", "fx/py_descriptor.zip"}) {
        SCOPED_TRACE(archive);
        auto dir = Open(archive);
        ASSERT_TRUE(dir);
        auto all = ReadAll(*dir, 4096);
        ASSERT_GE(all.size(), 1u);
        EXPECT_EQ(all[0].first, "text.txt");
        EXPECT_TRUE(all[0].second == text);
        if (all.size() > 1) {
            EXPECT_EQ(all[1].first, "bin/data.bin");
            EXPECT_TRUE(all[1].second == binary);
        }
    }
}

TEST_F(ZipFile, ChunkSizesGiveTheSameBytesAndTheCrcIsCheckedAtTheEnd) {
    auto dir = Open("zip_deflate.zip");
    ASSERT_TRUE(dir);
    std::uint32_t a = 1, b = 1;
    std::string one = ReadEntry(*dir, u"text.txt", 1, &a);
    std::string big = ReadEntry(*dir, u"text.txt", 4 << 20, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_TRUE(one == big);
    EXPECT_TRUE(one == ReadHostFile(HostDir() / "src" / "text.txt"));

    // A wrong CRC-32: every byte is delivered, and the read after the last
    // one reports the corruption.
    auto bad = Open("fx/bad_crc.zip");
    ASSERT_TRUE(bad);
    ref_ptr<sized_input> f(bad->OpenI(u"text.txt", 0));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->IsOk());
    std::string got(f->GetSize() + 10, '\0');
    std::size_t n = 0, total = 0;
    do {
        f->Read(&got[total], got.size() - total, &n);
        total += n;
    } while (n != 0);
    EXPECT_EQ(total, f->GetSize());
    EXPECT_EQ(f->LastError().GetCode(), Common::kErrorFileCorrupted);
    EXPECT_EQ(f->LastError().GetText(), u"The file is corrupted.");
    // Once failed, the entry stays failed.
    f->Read(&got[0], 10, &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(ZipFile, ArchiveInsideOtherDataIsFoundFromTheEnd) {
    std::string zip = ReadHostFile(HostDir() / "fx" / "py_deflate.zip");
    auto expect = [&](const std::string& bytes) {
        ref_ptr<archive_dir> dir(
            Common::OpenZipFile(Common::OpenMemoryInput(bytes.data(), bytes.size())));
        if (!dir) return false;
        std::uint32_t code = 1;
        std::string text = ReadEntry(*dir, u"text.txt", 8192, &code);
        return code == 0 && text.size() > 100000;
    };
    std::string prefix(12345, 'P');
    EXPECT_TRUE(expect(zip));
    EXPECT_TRUE(expect(prefix + zip));
    EXPECT_TRUE(expect(prefix + zip + std::string(65513, '\0')));
    EXPECT_FALSE(expect(prefix + zip + std::string(65514, '\0')));
    // Read from the memory input in short partial reads as well.
    std::string all = prefix + zip + std::string(1000, 'T');
    ref_ptr<archive_dir> dir(
        Common::OpenZipFile(Common::OpenMemoryInput(all.data(), all.size(), true, 3)));
    ASSERT_TRUE(dir);
    std::uint32_t code = 1;
    EXPECT_EQ(ReadEntry(*dir, u"bin/data.bin", 999, &code).size(), 50000u);
    EXPECT_EQ(code, 0u);
}

TEST_F(ZipFile, ArchivesThatDoNotOpen) {
    struct Case {
        const char* file;
        std::uint32_t code;
    } cases[] = {
        {"fx/two_disks.zip", Common::kErrorFileCorrupted},
        {"fx/count_mismatch.zip", Common::kErrorFileCorrupted},
        {"fx/count_too_large.zip", Common::kErrorFileCorrupted},
        {"fx/offset_too_large.zip", Common::kErrorFileCorrupted},
        {"fx/empty.zip", Common::kErrorFileCorrupted},
        {"fx/name_overflow.zip", Common::kErrorFileCorrupted},
        {"fx/zip64_broken.zip", Common::kErrorFileCorrupted},
        {"fx/unsafe_dotdot.zip", Common::kErrorFileCorrupted},
        {"fx/unsafe_inner.zip", Common::kErrorFileCorrupted},
        {"fx/unsafe_absolute.zip", Common::kErrorFileCorrupted},
        {"fx/unsafe_backslash.zip", Common::kErrorFileCorrupted},
        {"fx/unsafe_drive.zip", Common::kErrorFileCorrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(Open(c.file));
        auto dir = OpenChecked(c.file);
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->LastError().GetCode(), c.code);
        EXPECT_FALSE(ref_ptr<archive_iterator>(dir->GetIterator()));
    }
    // Files of 23 bytes or less never hold an archive.
    std::string zip = ReadHostFile(HostDir() / "fx" / "py_deflate.zip");
    for (std::size_t n : {0, 1, 22, 23}) {
        std::string tail = zip.substr(zip.size() - n);
        EXPECT_FALSE(ref_ptr<archive_dir>(
            Common::OpenZipFile(Common::OpenMemoryInput(tail.data(), tail.size()))));
    }
}

TEST_F(ZipFile, EntriesThatOpenWithAnError) {
    struct Case {
        const char* file;
        const char16_t* entry;
        std::uint32_t code;
    } cases[] = {
        {"fx/bzip2.zip", u"text.txt", Common::kErrorNotSupported},
        {"fx/local_mismatch.zip", u"text.txt", Common::kErrorFileCorrupted},
        {"fx/local_offset.zip", u"a.txt", Common::kErrorFileCorrupted},
        {"fx/stored_sizes.zip", u"a.txt", Common::kErrorFileCorrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto dir = Open(c.file);
        ASSERT_TRUE(dir);
        ref_ptr<sized_input> f(dir->OpenI(c.entry, 0));
        ASSERT_TRUE(f);  // opening never fails as a call
        EXPECT_EQ(f->LastError().GetCode(), c.code);
        char b[16];
        std::size_t n = 99;
        f->Read(b, sizeof b, &n);
        EXPECT_EQ(n, 0u);
    }
    // With flag bit 3 the local values are not compared.
    auto dir = Open("fx/local_mismatch_descriptor.zip");
    ASSERT_TRUE(dir);
    std::uint32_t code = 1;
    EXPECT_GT(ReadEntry(*dir, u"text.txt", 4096, &code).size(), 100000u);
    EXPECT_EQ(code, 0u);
    // Deflated data that ends before its stated size.
    dir = Open("fx/short_deflate.zip");
    ASSERT_TRUE(dir);
    ReadEntry(*dir, u"text.txt", 4096, &code);
    EXPECT_EQ(code, Common::kErrorFileCorrupted);
}

TEST_F(ZipFile, LookupFoldsCaseAndReadsBackslashAsSlash) {
    auto dir = Open("fx/names.zip");
    ASSERT_TRUE(dir);
    std::uint32_t code = 1;
    EXPECT_EQ(ReadEntry(*dir, u"DE\\RESOURCE.XML", 64, &code), "<de/>");
    EXPECT_EQ(ReadEntry(*dir, u"de/resource.xml", 64, &code), "<de/>");
    EXPECT_EQ(ReadEntry(*dir, u"top.txt", 64, &code), "top");
    EXPECT_EQ(code, 0u);
    // A stored backslash matches nothing; a missing name leaves the end of
    // the listing in the directory.
    for (const char16_t* missing :
         {u"pt\\back.txt", u"pt/back.txt", u"de/resource.xm", u"de/resource.xml2", u""}) {
        EXPECT_FALSE(ref_ptr<archive_iterator>(dir->GetIterator(missing)));
        EXPECT_EQ(dir->LastError().GetCode(), Common::kErrorEndOfFile);
        EXPECT_EQ(dir->LastError().GetText(), u"The end of the file has been reached.");
    }
    ref_ptr<archive_iterator> it(dir->GetIterator(u"dir/"));
    ASSERT_TRUE(it);
    EXPECT_TRUE(dir->IsOk());  // a successful call empties the slot
    EXPECT_EQ(it->GetName(), u"dir/");
}

TEST_F(ZipFile, TwoEntriesReadAlternately) {
    auto dir = Open("zip_deflate.zip");
    auto stored = Open("zip_stored.zip");
    ASSERT_TRUE(dir && stored);
    ref_ptr<sized_input> a(dir->OpenI(u"text.txt", 0));
    ref_ptr<sized_input> b(dir->OpenI(u"bin/random.bin", 0));
    ref_ptr<sized_input> c(stored->OpenI(u"bin/random.bin", 0));
    std::string ta, tb, tc;
    char buf[777];
    for (bool more = true; more;) {
        more = false;
        for (auto [f, out] : {std::pair{a.get(), &ta}, {b.get(), &tb}, {c.get(), &tc}}) {
            std::size_t n = 0;
            f->Read(buf, sizeof buf, &n);
            out->append(buf, n);
            more |= n != 0;
        }
    }
    EXPECT_TRUE(a->IsOk() && b->IsOk() && c->IsOk());
    EXPECT_TRUE(ta == ReadHostFile(HostDir() / "src" / "text.txt"));
    EXPECT_TRUE(tb == ReadHostFile(HostDir() / "src" / "bin" / "random.bin"));
    EXPECT_TRUE(tc == tb);
}

TEST_F(ZipFile, DirectoryIteratorAndIdentifierOperations) {
    auto dir = Open("fx/names.zip");
    ASSERT_TRUE(dir);
    ref_ptr<archive_dir> same(dir->OpenDir(u"."));
    ASSERT_TRUE(same);
    std::uint32_t code = 1;
    EXPECT_EQ(ReadEntry(*same, u"de/resource.xml", 64, &code), "<de/>");
    EXPECT_FALSE(ref_ptr<archive_dir>(dir->OpenDir(u"de")));
    EXPECT_EQ(dir->LastError().GetCode(), Common::kErrorNotSupported);
    EXPECT_TRUE(ref_ptr<archive_dir>(dir->OpenContainingDir(u"any\\path")));
    EXPECT_FALSE(ref_ptr<archive_iterator>(dir->GetSelfIterator()));
    EXPECT_EQ(dir->LastError().GetCode(), Common::kErrorNotSupported);
    EXPECT_EQ(dir->Relation(dir.get()), 0);
    EXPECT_EQ(dir->Relation(same.get()), 2);

    ref_ptr<archive_iterator> it(dir->GetIterator());
    ASSERT_TRUE(it);
    std::unique_ptr<Common::archive_identifier> first(it->GetIdentifier());
    ASSERT_TRUE(it->Next());
    std::unique_ptr<Common::archive_identifier> second(it->GetIdentifier());
    std::unique_ptr<Common::archive_identifier> copy(second->Clone());
    EXPECT_EQ(dir->CompareIdentifiers(second.get(), copy.get()), 0);
    EXPECT_EQ(dir->CompareIdentifiers(first.get(), second.get()), 1);
    ref_ptr<archive_iterator> back(dir->GetIterator(first.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetName(), u"de/resource.xml");
    ref_ptr<sized_input> f(dir->OpenI(second.get(), 0));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetSize(), 3u);
    ref_ptr<sized_input> g(dir->OpenI(second.get(), 0));
    EXPECT_FALSE(g->Rewind());
    EXPECT_EQ(g->LastError().GetCode(), Common::kErrorNotSupported);

    EXPECT_FALSE(ref_ptr<archive_iterator>(
        dir->GetIterator(static_cast<const Common::archive_identifier*>(nullptr))));
    EXPECT_EQ(dir->LastError().GetCode(), Common::kErrorFileNotFound);
    EXPECT_FALSE(ref_ptr<sized_input>(
        dir->OpenI(static_cast<const Common::archive_identifier*>(nullptr), 0)));
    EXPECT_EQ(dir->LastError().GetCode(), Common::kErrorOpenFailed);
    // An iterator at its end holds an error and cannot be opened.
    while (it->Next()) {
    }
    EXPECT_FALSE(ref_ptr<sized_input>(dir->OpenI(it.get(), 0)));
    EXPECT_EQ(dir->LastError().GetCode(), Common::kErrorOpenFailed);
    // An identifier of another archive names nothing here.
    auto other = Open("fx/py_deflate.zip");
    ASSERT_TRUE(other);
    EXPECT_FALSE(ref_ptr<sized_input>(other->OpenI(first.get(), 0)));
    // Entries and directories keep the archive alive after the first
    // directory is gone.
    dir.reset();
    std::string rest;
    char b[8];
    std::size_t n = 0;
    f->Read(b, sizeof b, &n);
    EXPECT_EQ(std::string(b, n), "top");
}

TEST_F(ZipFile, TruncatedAndFlippedArchivesNeverHarm) {
    // Every prefix and many single-byte changes of a small archive with a
    // stored and a deflated entry go through the fuzz target's checks.
    std::string zip = ReadHostFile(HostDir() / "fx" / "py_deflate.zip");
    std::string small;
    {
        // A smaller archive keeps the loop short.
        ASSERT_EQ(0, Shell("cd '" + (HostDir() / "src").string() +
                           "' && rm -f ../small.zip && printf 'hello hello hello hello' > h.txt && "
                           "zip -q -X ../small.zip h.txt dir/sub.txt empty && rm h.txt"));
        small = ReadHostFile(HostDir() / "small.zip");
    }
    ASSERT_GT(small.size(), 100u);
    for (std::size_t n = 0; n <= small.size(); ++n) {
        fuzz::Zip(reinterpret_cast<const std::uint8_t*>(small.data()), n);
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = small;
        int changes = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < changes; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        fuzz::Zip(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
}

}  // namespace
