// The multi mapping: the first answer wins, and a member's error becomes
// "not installed" that the log still shows with its causes.
#include "domain/feature_product_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "logging/logging.h"
#include "support/logging/logging_test_util.h"

WI_SOURCE_FILE("tests/domain/feature_product_mapping_test");

namespace {

using namespace EnterpriseInstaller;

class Product : public System::Product {
public:
    std::u16string GetProductCode() override { return u"{P}"; }
    std::u16string GetName() override { return u""; }
    std::u16string GetLocalPackage() override { return u""; }
    bool IsInstalled() override { return true; }
    std::u16string GetLanguage() override { return u""; }
    Common::Version GetVersion() override { return Common::Version(); }
    bool HasFeature(const std::u16string&) override { return true; }
    bool IsFeatureInstalled(const std::u16string&) override { return true; }
};

class Scripted : public FeatureToProductMapping {
public:
    enum Answer { kEmpty, kProduct, kThrow };
    explicit Scripted(Answer answer) : answer_(answer) {}
    System::ProductPtr GetProduct(const std::u16string&) override {
        ++asked;
        if (answer_ == kProduct) return std::make_shared<Product>();
        if (answer_ == kThrow) {
            Common::Error error = Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("Scripted::GetProduct", __LINE__), 0x02560001,
                u"Failed to get property 'VersionString'.");
            error.AddWindowsError(1610);
            throw error;
        }
        return nullptr;
    }
    int asked = 0;

private:
    Answer answer_;
};

class MultiMappingTest : public logtest::LoggingTest {
protected:
    void SetUp() override {
        logtest::LoggingTest::SetUp();
        ASSERT_EQ(logtest::TuneProbe("probe", probe_), 0u);
        ASSERT_EQ(Logging::SetDefaultChannel("probe"), 0u);
    }
    std::vector<std::string> lines_;
    logtest::Probe probe_{"probe", &lines_};
};

TEST_F(MultiMappingTest, FirstAnswerWinsAndAnErrorEndsTheSearchInTheLog) {
    auto empty = std::make_shared<Scripted>(Scripted::kEmpty);
    auto product = std::make_shared<Scripted>(Scripted::kProduct);
    auto after = std::make_shared<Scripted>(Scripted::kProduct);
    MultiFeatureToProductMapping multi;
    multi.Add(empty);
    multi.Add(product);
    multi.Add(after);
    EXPECT_TRUE(multi.GetProduct(u"F"));
    EXPECT_EQ(after->asked, 0);

    auto failing = std::make_shared<Scripted>(Scripted::kThrow);
    MultiFeatureToProductMapping broken;
    broken.Add(failing);
    broken.Add(after);
    EXPECT_FALSE(broken.GetProduct(u"Agent"));
    EXPECT_EQ(after->asked, 0);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    EXPECT_NE(all.find("Feature 'Agent' is taken as not installed"), std::string::npos) << all;
    EXPECT_NE(all.find("VersionString"), std::string::npos) << all;
    EXPECT_NE(all.find("0x8007064a"), std::string::npos) << all;

    EXPECT_FALSE(MultiFeatureToProductMapping().GetProduct(u"F"));
    EXPECT_FALSE(EmptyFeatureToProductMapping().GetProduct(u"F"));
}

}  // namespace
