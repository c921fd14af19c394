// The MST-mode scope and the MST-mode defaults: they change the MST
// bundle's copy of the specification, never the installation's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/resource.h"
#include "fs/file_utils.h"
#include "operations/install_phase.h"
#include "support/operations/apply_test_util.h"
#include "support/operations/operations_test_util.h"

namespace {

using namespace TolvInstaller;
using applytest::AddUnit;

class MstModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        AddUnit(*specification_, u"installationFiles", {{"settings.cacheDirectory", u""}});
        AddUnit(*specification_, u"httpProxy",
                {{"settings.mode", u"system"},
                 {"settings.address", u"proxy.corp:3128"},
                 {"settings.login", u"bob"},
                 {"settings.password", u"Pr0xy!", true}});
        logic_ = applytest::MakeLogic(specification_);
    }
    std::u16string Mst(const char16_t* unit, const char* name) {
        MstModeScope scope(logic_);
        return logic_->GetSpecification()->Get(unit)->GetProperty(name);
    }
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<applytest::TestLogic> logic_;
    applytest::NullHandler handler_;
};

TEST_F(MstModeTest, ScopesNestAndRestoreOnlyWhatTheySwitched) {
    EXPECT_FALSE(logic_->IsMstMode());
    {
        MstModeScope outer(logic_);
        EXPECT_TRUE(logic_->IsMstMode());
        {
            MstModeScope inner(logic_);
            EXPECT_TRUE(logic_->IsMstMode());
        }
        EXPECT_TRUE(logic_->IsMstMode());
    }
    EXPECT_FALSE(logic_->IsMstMode());
}

TEST_F(MstModeTest, SystemProxyBecomesNoneInTheTransformOnly) {
    MstResolveHttpProxyOperation(logic_).Execute(handler_);
    EXPECT_FALSE(logic_->IsMstMode());
    EXPECT_EQ(Mst(u"httpProxy", "settings.mode"), u"none");
    for (const char* name : {"settings.address", "settings.login", "settings.password"})
        EXPECT_EQ(Mst(u"httpProxy", name), u"") << name;
    EXPECT_EQ(specification_->Get(u"httpProxy")->GetProperty("settings.mode"), u"system");
}

TEST_F(MstModeTest, OtherProxyModesStay) {
    for (const char16_t* mode : {u"custom", u"none"}) {
        specification_->Get(u"httpProxy")->SetProperty("settings.mode", mode);
        logic_->SetSpecification(specification_);
        MstResolveHttpProxyOperation(logic_).Execute(handler_);
        EXPECT_EQ(Mst(u"httpProxy", "settings.mode"), mode);
        EXPECT_EQ(Mst(u"httpProxy", "settings.address"), u"proxy.corp:3128");
    }
    auto bare = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    EXPECT_NO_THROW(MstResolveHttpProxyOperation(applytest::MakeLogic(bare)).Execute(handler_));
}

TEST_F(MstModeTest, EmptyCacheDirectoryBecomesTheProgramsFolder) {
    optest::LogProbe log;
    MstResolveCacheDirectoryOperation(logic_).Execute(handler_);
    const std::u16string folder = FileUtils::GetParentPath(Common::GetModuleFileName());
    EXPECT_EQ(Mst(u"installationFiles", "settings.cacheDirectory"), folder);
    EXPECT_TRUE(log.Has("cache directory: '" + Core::ConvertToUtf8(folder) + "'."));

    specification_->Get(u"installationFiles")->SetProperty("settings.cacheDirectory", u"D:\\MST");
    logic_->SetSpecification(specification_);
    MstResolveCacheDirectoryOperation(logic_).Execute(handler_);
    EXPECT_EQ(Mst(u"installationFiles", "settings.cacheDirectory"), u"D:\\MST");
}

}  // namespace
