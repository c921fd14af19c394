#include <gtest/gtest.h>

#include "msi/properties/generate_properties.h"
#include "property_fixtures.h"
#include "winsys/msi.h"

namespace {

using EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory;
using msitest::Case;

class GeneratorFixtures : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(EnterpriseInstaller::CreateSelectionImpl);
    }
};

// Each row's Generate result is exactly the expected list, or the expected
// error; the command line of the result, read back by Windows Installer's
// rules, gives every property exactly its value.
TEST_P(GeneratorFixtures, EachCaseGivesItsPropertiesExactly) {
    for (auto& c : msitest::LoadCases(GetParam())) {
        SCOPED_TRACE(c.file + ": " + c.name);
        CommonMsiPropertiesGeneratorsFactory factory(c.purpose, c.logic);
        const auto generator = factory.Create(c.generator);
        ASSERT_TRUE(generator) << c.generator;
        if (c.hasError) {
            try {
                generator->Generate(c.package);
                ADD_FAILURE() << "no error";
            } catch (const Common::Error& e) {
                EXPECT_EQ(msitest::Narrow(e.GetText()), msitest::Narrow(c.error));
            }
            continue;
        }
        const auto properties = generator->Generate(c.package);
        EXPECT_EQ(properties, c.expected);

        const std::u16string line = EnterpriseInstaller::FormatMsiCommandLine(properties);
        std::vector<winsys::MsiCommandLineProperty> read;
        ASSERT_EQ(winsys::ParseMsiPropertyLine(line.c_str(), read), 0u) << msitest::Narrow(line);
        ASSERT_EQ(read.size(), properties.size()) << msitest::Narrow(line);
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].name, properties[i].name);
            EXPECT_EQ(read[i].value, properties[i].value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, GeneratorFixtures, ::testing::ValuesIn(msitest::FixtureFiles()),
                         [](const auto& info) {
                             return info.param.substr(0, info.param.find('.'));
                         });

}  // namespace
