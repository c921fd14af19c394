// The DLL storage serving delay-loaded imports from the appended archive.
#include <gtest/gtest.h>

#include "core/resource.h"
#include "core/zip_file.h"
#include "domain/installation_file_errors.h"
#include "domain/temporary_directory.h"
#include "fs/file_utils.h"
#include "support/domain/files_test_util.h"

namespace {

using namespace filestest;

class DllStorage : public ::testing::Test {
protected:
    void SetUp() override {
        bytes_ = StoredZip({{"Test.dll", ReadFile(WI_DELAY_LOADED_LIBRARY)}});
        Common::Detail::SetResourceDirectory(
            Common::OpenZipFile(Common::OpenMemoryInput(bytes_.data(), bytes_.size())));
    }
    void TearDown() override { Common::Detail::SetResourceDirectory(nullptr); }
    std::string bytes_;
};

TEST_F(DllStorage, ServesATableDllInAnyCaseAndNamesFailures) {
    std::u16string path;
    {
        EnterpriseInstaller::TemporaryDllStorage storage(
            EnterpriseInstaller::TemporaryDllStorage::DllTable{{u"Test.dll", u""}});
        path = storage.GetPath();
        EXPECT_TRUE(FileUtils::FileExist(path + u"Test.dll"));

        using Function = int (*)();
        FARPROC found = ResolveDelayLoadImport("TEST.DLL", "DelayLoadedValue");
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(reinterpret_cast<Function>(found)(), 42);

        struct Case {
            const char* dll;
            const char* proc;
            std::uint32_t code;
            std::u16string text;
        } cases[] = {
            {"test.dll", MAKEINTRESOURCEA(17), EnterpriseInstaller::kProcedureByOrdinalNotLoaded,
             u"Internal error: Failed to load procedure 17 from library 'test.dll' by ordinal "
             u"number."},
            {"Test.Dll", "Absent", EnterpriseInstaller::kProcedureByNameNotLoaded,
             u"Internal error: Failed to load procedure Absent from library 'Test.Dll' by name."},
            {"other.dll", "DelayLoadedValue", EnterpriseInstaller::kLibraryNotLoaded,
             u"Internal error: Failed to load library 'other.dll'."},
        };
        for (const auto& c : cases) {
            const Common::Error e = Thrown([&] { ResolveDelayLoadImport(c.dll, c.proc); });
            EXPECT_EQ(e.GetCode(), c.code) << c.dll;
            EXPECT_EQ(e.GetText(), c.text) << c.dll;
            EXPECT_TRUE(e.GetCause().IsSet()) << c.dll;
        }
        // One storage at a time.
        const Common::Error second = Thrown([] {
            EnterpriseInstaller::TemporaryDllStorage another(
                EnterpriseInstaller::TemporaryDllStorage::DllTable{});
        });
        EXPECT_EQ(second.GetCode(), 0x00624E20u);
    }
    EXPECT_FALSE(FileUtils::DirectoryExist(path));
    // Without a registered storage the library is not found.
    const Common::Error gone =
        Thrown([] { ResolveDelayLoadImport("TEST.DLL", "DelayLoadedValue"); });
    EXPECT_EQ(gone.GetCode(), EnterpriseInstaller::kLibraryNotLoaded);
}

}  // namespace
