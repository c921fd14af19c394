// The Windows Installer wrapper over the stand-in's installer: the
// enumeration protocols, forced failures and their errors, the two-call
// sizes, summary information types and the Binary table streams.
#include "msi/win_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msi_test_util.h"
#include "winsys/msi.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

namespace {

using msitest::Thrown;

constexpr char16_t kApp[] = u"{11111111-2222-3333-4455-66778899AABB}";

// Forwards to the installer and counts what the wrapper asks of it.
class RecordingRaw : public MsiApi::RawWinApiImpl {
public:
    UINT GetProperty(MSIHANDLE, const std::u16string&, LPWSTR buffer, DWORD* length) override {
        ++propertyCalls;
        if (propertyValue.empty()) return ERROR_SUCCESS;
        return Copy(propertyValue, buffer, length);
    }
    UINT GetProductInfo(const std::u16string& product, const std::u16string& attribute,
                        LPWSTR buffer, DWORD* length) override {
        ++infoCalls;
        return RawWinApiImpl::GetProductInfo(product, attribute, buffer, length);
    }
    UINT RecordReadStream(MSIHANDLE record, UINT field, char* buffer, DWORD* count) override {
        UINT rc = RawWinApiImpl::RecordReadStream(record, field, buffer, count);
        reads.push_back(*count);
        return rc;
    }
    static UINT Copy(const std::u16string& value, LPWSTR buffer, DWORD* length) {
        DWORD size = *length;
        *length = static_cast<DWORD>(value.size());
        if (size <= value.size()) return ERROR_MORE_DATA;
        value.copy(buffer, value.size());
        buffer[value.size()] = 0;
        return ERROR_SUCCESS;
    }

    int propertyCalls = 0;
    int infoCalls = 0;
    std::u16string propertyValue;
    std::vector<DWORD> reads;
};

class WinApiTest : public msitest::MachineFolder {
protected:
    void SetUp() override {
        MachineFolder::SetUp();
        winsys::testing::LoadProfile(R"(windows_installer:
  products:
    - code: "{11111111-2222-3333-4455-66778899AABB}"
      name: "A product name longer than any fixed buffer of the installer, repeated: A product name longer than any fixed buffer of the installer, repeated: A product name longer than any fixed buffer of the installer, repeated: A product name longer than any fixed buffer"
      version: "1.0"
      features:
        - {name: Core, state: local}
        - {name: Extra, state: absent}
    - code: "{21111111-2222-3333-4455-66778899AABB}"
      name: "Bare"
      version: "1.0"
)");
        winsys::testing::ResetRegistry();
        raw_ = std::make_shared<RecordingRaw>();
        api_ = std::make_shared<MsiApi::WinApiImpl>(raw_);
    }
    void TearDown() override {
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
        MachineFolder::TearDown();
    }

    std::shared_ptr<RecordingRaw> raw_;
    std::shared_ptr<MsiApi::WinApi> api_;
};

TEST_F(WinApiTest, EnumProductsEndsWithFalseAndLeavesTheOutputUnchanged) {
    std::u16string code;
    EXPECT_TRUE(api_->EnumProducts(0, code));
    EXPECT_TRUE(api_->EnumProducts(1, code));
    std::u16string last = code;
    EXPECT_FALSE(api_->EnumProducts(2, code));
    EXPECT_EQ(code, last);
}

TEST_F(WinApiTest, EnumerationFailuresNameTheIndexWithTheInstallerResultAsCause) {
    std::u16string code;
    winsys::testing::FailNextCalls("MsiEnumProductsW", 1, ERROR_BAD_CONFIGURATION);
    Common::Error e = Thrown([&] { api_->EnumProducts(7, code); });
    EXPECT_EQ(e.GetCode(), MsiApi::kEnumProductsFailed);
    EXPECT_NE(e.GetText().find(u"Failed to enumerate products on index '7'."),
              std::u16string::npos);
    EXPECT_NE(e.GetCause().GetCode(), 0u);

    winsys::testing::FailNextCalls("MsiEnumRelatedProductsW", 1, ERROR_BAD_CONFIGURATION);
    e = Thrown([&] { api_->EnumRelatedProducts(kApp, 3, code); });
    EXPECT_EQ(e.GetCode(), MsiApi::kEnumRelatedProductsFailed);
    EXPECT_NE(e.GetText().find(u"related products of '" + std::u16string(kApp) + u"' on index '3'"),
              std::u16string::npos);

    winsys::testing::FailNextCalls("MsiEnumFeaturesW", 1, ERROR_BAD_CONFIGURATION);
    e = Thrown([&] { api_->GetFeatureStates(kApp); });
    EXPECT_EQ(e.GetCode(), MsiApi::kGetFeatureStatesFailed);
}

TEST_F(WinApiTest, FeatureStatesAndProductInformation) {
    auto states = api_->GetFeatureStates(kApp);
    EXPECT_EQ(*states, (MsiApi::FeatureStates{{u"Core", INSTALLSTATE_LOCAL},
                                              {u"Extra", INSTALLSTATE_ABSENT}}));
    EXPECT_TRUE(api_->GetFeatureStates(u"{21111111-2222-3333-4455-66778899AABB}")->empty());
    EXPECT_EQ(api_->QueryProductState(kApp), INSTALLSTATE_DEFAULT);

    std::u16string name = api_->GetProductInfo(kApp, u"InstalledProductName");
    EXPECT_EQ(name.size(), 259u);
    EXPECT_EQ(name.back(), u'r');
    EXPECT_EQ(raw_->infoCalls, 2);

    // An attribute the product does not set is empty; one Windows Installer
    // does not know fails.
    EXPECT_EQ(api_->GetProductInfo(kApp, u"Publisher"), u"");
    Common::Error e = Thrown([&] { api_->GetProductInfo(kApp, u"NoSuchAttribute"); });
    EXPECT_EQ(e.GetCode(), MsiApi::kGetProductInfoFailed);
    EXPECT_NE(e.GetText().find(u"property 'NoSuchAttribute'"), std::u16string::npos);
}

TEST_F(WinApiTest, PropertiesTakeOneCallWhenEmptyAndTwoWhenLong) {
    EXPECT_EQ(api_->GetProperty(1, u"UNDEFINED"), u"");
    EXPECT_EQ(raw_->propertyCalls, 1);
    raw_->propertyCalls = 0;
    raw_->propertyValue = std::u16string(5000, u'v');
    EXPECT_EQ(api_->GetProperty(1, u"LONG"), raw_->propertyValue);
    EXPECT_EQ(raw_->propertyCalls, 2);
}

TEST_F(WinApiTest, CallsOnAnInstallHandleFailWithTheirCodes) {
    INSTALLSTATE installed = 0, action = 0;
    EXPECT_EQ(Thrown([&] { api_->GetFeatureState(1, u"F", installed, action); }).GetCode(),
              MsiApi::kGetFeatureStateFailed);
    EXPECT_EQ(Thrown([&] { api_->SetFeatureState(1, u"F", 3); }).GetCode(),
              MsiApi::kSetFeatureStateFailed);
    EXPECT_EQ(Thrown([&] { api_->GetComponentState(1, u"C", installed, action); }).GetCode(),
              MsiApi::kGetComponentStateFailed);
    EXPECT_EQ(Thrown([&] { api_->SetProperty(1, u"P", u"v"); }).GetCode(),
              MsiApi::kSetPropertyFailed);
    EXPECT_FALSE(api_->GetMode(1, 0));
}

class WinApiDatabaseTest : public WinApiTest {
protected:
    void SetUp() override {
        WinApiTest::SetUp();
        // A copy of a sample package, whose Binary table the tests add to;
        // the changes are never committed.
        path_ = Sample("Harvil64.msi");
        ASSERT_EQ(MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_TRANSACT, &db_), 0u);
    }
    void TearDown() override {
        if (db_) MsiCloseHandle(db_);
        WinApiTest::TearDown();
    }
    std::u16string Write(const std::string& name, std::size_t size) {
        std::u16string file = Path(name);
        std::ofstream(msitest::Host(file), std::ios::binary) << std::string(size, 'x');
        return file;
    }

    std::u16string path_;
    MSIHANDLE db_ = 0;
};

TEST_F(WinApiDatabaseTest, StreamOfTwoBuffersTakesThreeReadsAndIsWrittenWhole) {
    api_->LoadFileToBinaryTable(db_, Write("in.bin", 8192), u"script");
    api_->LoadFileToBinaryTable(db_, Write("empty.bin", 0), u"empty");
    std::u16string out = Path("out.bin");
    api_->ExtractDataFromBinaryTableToFile(db_, u"script", out);
    EXPECT_EQ(raw_->reads, (std::vector<DWORD>{4096, 4096, 0}));
    EXPECT_EQ(std::filesystem::file_size(msitest::Host(out)), 8192u);

    api_->ExtractDataFromBinaryTableToFile(db_, u"empty", Path("empty.out"));
    EXPECT_EQ(std::filesystem::file_size(msitest::Host(Path("empty.out"))), 0u);
}

TEST_F(WinApiDatabaseTest, ABinaryNameIsAValueNeverPartOfTheQuery) {
    const std::u16string name = u"x' OR `Name`<>'";
    api_->LoadFileToBinaryTable(db_, Write("in.bin", 10), name);
    api_->LoadFileToBinaryTable(db_, Write("other.bin", 20), u"other");
    api_->ExtractDataFromBinaryTableToFile(db_, name, Path("out.bin"));
    EXPECT_EQ(std::filesystem::file_size(msitest::Host(Path("out.bin"))), 10u);
    Common::Error e =
        Thrown([&] { api_->ExtractDataFromBinaryTableToFile(db_, u"missing", Path("m.bin")); });
    EXPECT_EQ(e.GetCode(), MsiApi::kExtractBinaryFailed);
    EXPECT_NE(e.GetText().find(u"Failed to extract stream 'missing'"), std::u16string::npos);
}

TEST_F(WinApiTest, SummaryInformationTypes) {
    MSIHANDLE summary = api_->GetSummaryInformation(Sample("Harvil64.msi"), 0);
    EXPECT_EQ(api_->GetStringSummaryInfoProperty(summary, PID_SUBJECT), u"Vudozud Harvil");
    EXPECT_EQ(api_->GetIntSummaryInfoProperty(summary, PID_WORDCOUNT), 2);
    Common::Error e = Thrown([&] { api_->GetIntSummaryInfoProperty(summary, PID_SUBJECT); });
    EXPECT_EQ(e.GetCode(), MsiApi::kGetSummaryPropertyFailed);
    EXPECT_NE(e.GetText().find(u"property '3'"), std::u16string::npos);
    EXPECT_EQ(e.GetCause().GetCode(), 0u);
    EXPECT_EQ(Thrown([&] { api_->GetStringSummaryInfoProperty(summary, PID_WORDCOUNT); }).GetCode(),
              MsiApi::kGetSummaryPropertyFailed);
    // Read-only: a change is refused with the installer's result as cause.
    e = Thrown([&] { api_->SetIntSummaryInfoProperty(summary, PID_WORDCOUNT, 4); });
    EXPECT_EQ(e.GetCode(), MsiApi::kSetSummaryPropertyFailed);
    EXPECT_NE(e.GetCause().GetCode(), 0u);
    MsiCloseHandle(summary);
    EXPECT_EQ(Thrown([&] { api_->GetSummaryInformation(Path("none.msi"), 0); }).GetCode(),
              MsiApi::kGetPackageSummaryInfoFailed);
}

}  // namespace
