// The appliance password: the alphabet check, the OVF environment document
// (against a golden file, byte for byte) and the vApp property.
#include "vm/ovf_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "vm_test_util.h"

using namespace NimbrelRaw;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::u16string kAlphabetMessage =
    u"Password contains unsupported characters. Supported characters: "
    u"'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^*()-=_+'.";

}  // namespace

TEST(Password, AlphabetCheck) {
    EXPECT_EQ(std::string(kPasswordAlphabet).size(), 75u);
    std::vector<std::u16string> accepted = {
        u"a", u"Z", u"7",
        std::u16string(
            u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^*()-=_+")};
    for (char16_t sign : std::u16string(u"!@#$%^*()-=_+"))
        accepted.push_back(std::u16string(1, sign));
    EXPECT_EQ(accepted.size(), 4u + 13u);
    for (const std::u16string& p : accepted) {
        SCOPED_TRACE(vmtest::Narrow(p));
        EXPECT_FALSE(vmtest::Thrown([&] { ValidatePassword(p); }));
    }
    for (const std::u16string& p :
         {std::u16string(u"a b"), std::u16string(u"&"), std::u16string(u"caf\u00e9"),
          std::u16string(u"<x>"), std::u16string(u"\""), std::u16string(u"'"),
          std::u16string(u"a\nb"), std::u16string(1, u'\xD800')}) {
        SCOPED_TRACE(vmtest::Narrow(p));
        Common::Error e = vmtest::Thrown([&] { ValidatePassword(p); });
        EXPECT_EQ(e.GetCode(), kErrPasswordUnsupportedCharacters);
        EXPECT_EQ(e.GetText(), kAlphabetMessage);
    }
    Common::Error empty = vmtest::Thrown([] { ValidatePassword(u""); });
    EXPECT_EQ(empty.GetCode(), kErrPasswordEmpty);
    EXPECT_EQ(empty.GetText(),
              u"Empty Password Provided. Please set a valid password before proceeding.");
}

TEST(OvfEnvironment, DocumentMatchesTheGoldenFileAndIsWellFormed) {
    const std::string golden = ReadFile(std::string(WI_VM_DATA) + "/ovf_environment.xml");
    ASSERT_FALSE(golden.empty());
    auto option = MakeOvfEnvironmentOption("Zq9!@#$%^*()-=_+");
    EXPECT_EQ(option->key, "guestinfo.ovfEnv");
    ASSERT_TRUE(dynamic_cast<xsd__string_*>(option->value));
    EXPECT_EQ(option->Text(), golden);
    EXPECT_EQ(option->Text().front(), '\n');
    EXPECT_EQ(option->Text().substr(option->Text().size() - 5), "\n    ");

    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("ovf-env-" + std::to_string(::getpid()) + ".xml");
    std::ofstream(file, std::ios::binary) << option->Text();
    EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "'").c_str()), 0);
    std::filesystem::remove(file);
}

// The builders check the password themselves: no text from another
// producer of the parameters can change the document.
TEST(OvfEnvironment, BuildersRefuseTextOutsideTheAlphabet) {
    for (const char* p : {"a\"/><Property oe:key=\"x", "a&b", "caf\xC3\xA9", "a b"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(vmtest::Thrown([&] { MakeOvfEnvironmentOption(p); }).GetCode(),
                  kErrPasswordUnsupportedCharacters);
        ns1__VmConfigSpec vApp;
        soap* context = soap_new();
        EXPECT_EQ(vmtest::Thrown([&] { AddUserPasswordProperty(p, context, vApp); }).GetCode(),
                  kErrPasswordUnsupportedCharacters);
        EXPECT_TRUE(vApp.property.empty());
        EXPECT_TRUE(vApp.ovfEnvironmentTransport.empty());
        soap_destroy(context);
        soap_end(context);
        soap_free(context);
    }
}

TEST(VAppPassword, AppendsOnePropertyAndOneTransport) {
    soap* context = soap_new();
    ns1__VmConfigSpec vApp;
    ns1__VAppPropertySpec existing;
    vApp.property.push_back(&existing);
    vApp.ovfEnvironmentTransport.push_back("iso");
    AddUserPasswordProperty("s3cret", context, vApp);
    ASSERT_EQ(vApp.property.size(), 2u);
    ASSERT_EQ(vApp.ovfEnvironmentTransport.size(), 2u);
    EXPECT_EQ(vApp.ovfEnvironmentTransport[1], "com.vmware.guestInfo");
    const ns1__VAppPropertySpec& spec = *vApp.property[1];
    EXPECT_EQ(spec.operation, "add");
    ASSERT_TRUE(spec.info);
    const ns1__VAppPropertyInfo& info = *spec.info;
    EXPECT_EQ(info.key, 0);
    EXPECT_EQ(*info.id, "vm.usrpasswd");
    EXPECT_EQ(*info.label, "vm.usrpasswd");
    EXPECT_EQ(*info.type_, "password");
    EXPECT_EQ(*info.defaultValue, "s3cret");
    EXPECT_EQ(*info.value, "s3cret");
    EXPECT_FALSE(info.description || info.category || info.userConfigurable || info.classId);
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
}
