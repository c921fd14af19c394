// The structure check of a package's compound file: whole packages pass,
// and each broken chain, string pool or column table is refused before the
// installer database reads it (two of them, found by fuzzing, crashed the
// library).
#include "msi/compound_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "msi/properties/generate_properties.h"
#include "msi/simple_db.h"
#include "msi/simple_db_msi.h"
#include "msi_test_util.h"

namespace {

using EnterpriseInstaller::Msi::CompoundFileSource;
using EnterpriseInstaller::Msi::FindCompoundFileDefect;
namespace fs = std::filesystem;

class MemorySource : public CompoundFileSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::uint32_t Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) override {
        if (offset >= bytes_.size()) return 0;
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
        std::memcpy(out, bytes_.data() + offset, n);
        return n;
    }

private:
    std::string bytes_;
};

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Defect(const std::string& bytes) {
    MemorySource source(bytes);
    return FindCompoundFileDefect(source);
}

// A small installer database of 512-byte sectors: the mini allocation
// table in sector 13, the directory in sectors 14 to 18, the allocation
// table in sector 19.
std::string SmallPackage() {
    return Bytes(fs::path(__FILE__).parent_path() / ".." / "data" / "fuzz" / "msi_database" /
                 "kalu.msi");
}

constexpr std::size_t Sector(std::size_t n) {
    return 512 * (n + 1);
}

void Put(std::string& bytes, std::size_t offset, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// In it the mini stream fills sectors 0 to 12; the column table is its
// first stream (140 rows of two-byte string ids: tables, then numbers,
// names and types), the string pool starts at its mini sector 49.
constexpr std::size_t kColumns = Sector(0);
constexpr std::size_t kStringPool = Sector(0) + 49 * 64;

TEST(CompoundFile, WholePackagesPassAndOtherFilesAreLeftToTheLibrary) {
    const std::string small = SmallPackage();
    ASSERT_GT(small.size(), Sector(19));
    EXPECT_EQ(Defect(small), "");
    int packages = 0;
    for (const auto& entry : fs::directory_iterator(WI_SAMPLE_PACKAGES_DIR)) {
        if (entry.path().extension() != ".msi") continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(Defect(Bytes(entry.path())), "");
        ++packages;
    }
    EXPECT_GT(packages, 0);
    // The last sector may end short of its size.
    EXPECT_EQ(Defect(small.substr(0, small.size() - 100)), "");
    for (const std::string& other :
         {std::string(), std::string("no compound document"), small.substr(0, 300)})
        EXPECT_EQ(Defect(other), "");
}

class CompoundFileRefusal : public msitest::MachineFolder {};

TEST_F(CompoundFileRefusal, EachDamageIsRefusedBeforeTheLibraryReadsIt) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
        const char* defect;
        int width;
    };
    const Case cases[] = {
        // The fuzzer's find: a mini allocation table link far out of range
        // (the end mark 0xFFFFFFFE with one bit changed), crashing the
        // library also when no stream's chain reaches it.
        {"mini link out of range", Sector(13) + 4 * 66, 0xFFFFFFDE,
         "the mini allocation table holds a link out of range", 4},
        {"link out of range past the file's sectors", Sector(19) + 4 * 100, 0x1000,
         "the allocation table holds a link out of range", 4},
        {"directory loop", Sector(19) + 4 * 18, 14, "the directory's sector chain is broken", 4},
        {"mini table link to a free sector", Sector(19) + 4 * 13, 0xFFFFFFFF,
         "the mini allocation table's sector chain is broken", 4},
        {"stream longer than its chain", Sector(14) + 128 + 120, 0x10000,
         "the sector chain of stream 1 is broken", 4},
        {"root's mini stream past the file", Sector(14) + 116, 0x7FFF,
         "the mini stream's sector chain is broken", 4},
        {"allocation table past the file", 76, 0x7FFF,
         "an allocation table sector lies past the end of the file", 4},
        {"allocation table larger than the file", 44, 0x01000000,
         "the allocation table has more sectors than the file", 4},
        {"root of another type", Sector(14) + 64, 0x00010016,
         "the first directory entry is not the root", 4},
        {"sector size of 1024 bytes", 28, 0x000AFFFE, "the sector size is neither", 4},
        // The library reads a small stream whole into a buffer of the
        // cutoff's size, block by block from inside the mini stream's size.
        {"cutoff of 8192 bytes", 56, 0x2000, "the mini stream cutoff is not 4096 bytes", 4},
        {"mini stream shorter than its sectors", Sector(14) + 120, 49 * 64,
         "the sector chain of stream 9 is broken", 4},
        {"small stream's chain longer than its size", Sector(14) + 128 + 120, 1000,
         "the sector chain of stream 1 is broken", 4},
        // The tables of tables and columns, whose strings and numbers the
        // library takes as they are (a fuzzed pool crashed it).
        {"string past the string data", kStringPool + 4, 0xFFFF,
         "a string lies past the string data", 2},
        {"column name not in the pool", kColumns + 280 * 2, 0x7FFF,
         "a column's table or name is not in the string pool", 2},
        {"column table not in the pool", kColumns, 0, "a column's table or name is not", 2},
        {"second column numbered 1", kColumns + 280 + 2, 0x8001,
         "a table's columns are not numbered 1 to n", 2},
        {"column without a number", kColumns + 280, 0, "a column's number is not positive", 2},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = SmallPackage();
        Put(bytes, c.offset, c.value, c.width);
        const std::string defect = Defect(bytes);
        EXPECT_EQ(defect.rfind(c.defect, 0), 0u) << defect;

        const std::u16string path = Path("broken" + std::to_string(n++) + ".msi");
        std::ofstream(msitest::Host(path), std::ios::binary) << bytes;
        const Common::Error opened =
            msitest::Thrown([&] { SimpleDB::Msi::QueriesFactory db(path, true); });
        EXPECT_EQ(opened.GetCode(), SimpleDB::kMsiOpenFailed);
        EXPECT_EQ(opened.GetText(), u"Cannot open MSI database '" + path + u"'");
        EXPECT_EQ(opened.GetCause().GetCode(), SimpleDB::kMsiDamagedPackage);
        EXPECT_EQ(opened.GetCause().GetText(),
                  u"The package is damaged: " + Core::WidenUtf8String(defect) + u".");
        const Common::Error read = msitest::Thrown(
            [&] { EnterpriseInstaller::ReadPackageProperty(path, u"ProductCode"); });
        EXPECT_EQ(read.GetCode(), SimpleDB::kMsiOpenFailed);
        EXPECT_EQ(read.GetCause().GetCode(), SimpleDB::kMsiDamagedPackage);
    }
}

}  // namespace
