// Cabinet resolution over units, against a package double; the upgrade
// range test and the external-media filter.
#include "domain/cabs_resolution.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "app/unit_filters.h"
#include "domain_test_util.h"

namespace {

using EnterpriseInstaller::Msi::Media;

// A package whose features keep their files in the given media.
class MediaPackage : public EnterpriseInstaller::Msi::Package {
public:
    MediaPackage(std::u16string name, std::map<std::u16string, std::vector<Media>> media)
        : name_(std::move(name)), media_(std::move(media)) {}
    std::u16string GetName() override { return name_; }
    EnterpriseInstaller::Msi::Feature GetFeature(const std::u16string& name) override {
        if (!media_.count(name)) throw EnterpriseInstaller::InternalError(Common::ErrorLocation{});
        return {name, name, 1};
    }
    std::unique_ptr<EnterpriseInstaller::Msi::MediaIterator> GetFeatureMedia(
        const std::u16string& feature) override {
        auto set =
            std::make_shared<std::set<Media>>(media_[feature].begin(), media_[feature].end());
        return std::make_unique<InstSupp::StlContainerIterator<std::set<Media>>>(set);
    }
    std::u16string GetProductCode() override { return {}; }
    std::u16string GetProductLanguage() override { return {}; }
    Common::Version GetProductVersion() override { return {}; }
    std::u16string GetProductArchitecture() override { return {}; }
    std::string GetMd5() override { return {}; }
    bool HasFeature(const std::u16string& name) override { return media_.count(name) != 0; }
    std::unique_ptr<EnterpriseInstaller::Msi::FeatureIterator> GetFeatures() override {
        return nullptr;
    }
    std::unique_ptr<EnterpriseInstaller::Msi::MajorUpgradeIterator> GetMajorUpgrades() override {
        return nullptr;
    }
    std::unique_ptr<EnterpriseInstaller::Msi::RestrictedProductIterator> GetRestrictedProducts()
        override {
        return nullptr;
    }
    std::unique_ptr<EnterpriseInstaller::Msi::ComponentIterator> GetComponents(
        const std::set<std::u16string>&) override {
        return nullptr;
    }
    bool IsModuleComponent(const std::string&) override { return false; }
    std::u16string GetParentDirectory(const std::u16string&) override { return {}; }
    std::unique_ptr<EnterpriseInstaller::Msi::MediaIterator> GetMedia() override { return nullptr; }
    Media GetMediaFor(const EnterpriseInstaller::Msi::Component&) override { return {}; }
    bool HasProperty(const std::u16string&) override { return false; }
    std::u16string GetPropertyValue(const std::u16string&) override { return {}; }
    std::u16string GetUpgradeCode() override { return {}; }

private:
    std::u16string name_;
    std::map<std::u16string, std::vector<Media>> media_;
};

std::vector<std::u16string> Names(InstSupp::Iterator<std::u16string>& it) {
    std::vector<std::u16string> out;
    for (; it.IsValid(); it.Next()) out.push_back(it.Value());
    return out;
}

TEST(CabsResolution, ExternalCabinetsOfTheChosenUnitsOnceAndSorted) {
    MediaPackage package(u"P.msi", {{u"A", {{u"#in.cab", 0, 2}, {u"z.cab", 3, 4}}},
                                    {u"B", {{u"z.cab", 3, 4}, {u"b.cab", 5, 9}, {u"", 10, 11}}},
                                    {u"C", {{u"c.cab", 12, 13}}},
                                    {u"D", {{u"#only.cab", 0, 2}}}});
    auto spec = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    spec->Add(domaintest::Unit({{"id", u"a"}, {"msi.package", u"P.msi"}, {"msi.feature", u"A"}}));
    spec->Add(domaintest::Unit({{"id", u"b"}, {"msi.package", u"P.msi"}, {"msi.feature", u"B"}}));
    // Another package's unit, a unit without a feature, and a unit the
    // filter rejects contribute nothing.
    spec->Add(domaintest::Unit({{"id", u"o"}, {"msi.package", u"Q.msi"}, {"msi.feature", u"C"}}));
    spec->Add(domaintest::Unit({{"id", u"n"}, {"msi.package", u"P.msi"}}));
    spec->Add(domaintest::Unit(
        {{"id", u"c"}, {"msi.package", u"P.msi"}, {"msi.feature", u"C"}, {"skip", u"1"}}));
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->RequireOtherValue("skip", u"1");
    EnterpriseInstaller::FilterBasedCabsResolutionService service(spec, filter);
    auto names = service.ResolveCabs(package);
    EXPECT_EQ((std::vector<std::u16string>{u"b.cab", u"z.cab"}), Names(*names));

    auto embeddedOnly = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    embeddedOnly->Add(
        domaintest::Unit({{"id", u"d"}, {"msi.package", u"P.msi"}, {"msi.feature", u"D"}}));
    EnterpriseInstaller::FilterBasedCabsResolutionService none(embeddedOnly,
                                                               InstSupp::CreateEmptyFilter());
    EXPECT_FALSE(none.ResolveCabs(package)->IsValid());

    embeddedOnly->Add(
        domaintest::Unit({{"id", u"x"}, {"msi.package", u"P.msi"}, {"msi.feature", u"Missing"}}));
    EXPECT_EQ(u"An internal error.", domaintest::ErrorText([&] { none.ResolveCabs(package); }));
}

TEST(CabsResolution, ExternalMediaFilterKeepsOnlyCabinetsBesideThePackage) {
    EnterpriseInstaller::Msi::ExternalMediaFilter filter;
    EXPECT_TRUE(filter.Matches({u"a.cab", 0, 1}));
    EXPECT_TRUE(filter.Matches({u"a#.cab", 0, 1}));
    EXPECT_FALSE(filter.Matches({u"#a.cab", 0, 1}));
    EXPECT_FALSE(filter.Matches({u"", 0, 1}));
}

}  // namespace
