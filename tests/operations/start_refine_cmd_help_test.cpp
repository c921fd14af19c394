// The help of the option add-components lists the components and groups
// of the sample product's specification.
#include <gtest/gtest.h>

#include "domain/installer_xml.h"
#include "domain/selection_impl.h"
#include "fs/file_utils.h"
#include "operations/refine_cmd_help.h"
#include "support/operations/operations_test_util.h"
#include "support/operations/start_test_util.h"

namespace {

using namespace starttest;

std::shared_ptr<EnterpriseInstaller::Specification> SampleSpecification() {
    WriteFile(HostPath("resource.xml"), ProductResourceXml());
    std::unique_ptr<si_file> file(FileUtils::OpenFileI(u"C:\\resource.xml", false));
    return EnterpriseInstaller::CreateSpecificationFromFile(*file, "modern", "x64");
}

std::u16string Refined(const std::shared_ptr<EnterpriseInstaller::Specification>& specification,
                       int runs = 1) {
    auto logic = MakeLogic();
    logic->SetSpecification(specification);
    TolvInstaller::RefineCmdHelpOperation operation(logic);
    for (int i = 0; i < runs; ++i) starttest::Run(operation);
    const auto unit = logic->GetSpecification()->Find(u"componentsOptions");
    return unit ? unit->GetProperty("add-components.description") : u"";
}

bool EndsWith(const std::u16string& text, const std::u16string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class RefineCmdHelp : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
    }
};

TEST_F(RefineCmdHelp, ComponentLinesThenTheGroups) {
    const std::u16string help = Refined(SampleSpecification());
    const std::u16string heading = u"\n\nSupported group values:";
    const std::size_t groups = help.find(heading);
    ASSERT_NE(groups, std::u16string::npos) << Core::ConvertToUtf8(help);
    const std::u16string components = help.substr(0, groups);
    EXPECT_EQ(components.rfind(u"The components to install.\n      ", 0), 0u)
        << Core::ConvertToUtf8(components);
    EXPECT_NE(components.find(u"\n      zarurOroZor - Zarur Oro Zor"), std::u16string::npos);
    // Supportive components are not listed.
    EXPECT_EQ(components.find(u"agentCore - "), std::u16string::npos);
    EXPECT_EQ(components.find(u"sulvane - "), std::u16string::npos);
    EXPECT_TRUE(EndsWith(help, u"\n      all - All components available on this machine."))
        << Core::ConvertToUtf8(help);
    EXPECT_NE(help.find(u"\n      allAgents - All agents available on this machine."),
              std::u16string::npos);
}

TEST_F(RefineCmdHelp, WithoutGroupsTheHelpEndsWithTheLastComponent) {
    const auto specification = MakeSpecification({
        {u"componentsOptions", {{"add-components.description", u"Add."}}},
        {u"a", {{"displayName", u"A"}, {"selection.state", u"0"}}},
        {u"s", {{"displayName", u"S"}, {"selection.state", u"0"}, {"selection.supportive", u"1"}}},
        {u"b", {{"displayName", u"B"}, {"selection.state", u"0"}}},
    });
    EXPECT_EQ(Refined(specification), u"Add.\n      a - A\n      b - B");
    // A second run appends the lists again.
    EXPECT_EQ(Refined(specification), u"Add.\n      a - A\n      b - B\n      a - A\n      b - B");
}

TEST_F(RefineCmdHelp, WithoutTheOptionsUnitNothingChanges) {
    EXPECT_EQ(Refined(MakeSpecification({{u"a", {{"displayName", u"A"}}}})), u"");
}

}  // namespace
