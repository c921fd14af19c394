#include "app/options_processor.h"

#include "core/error.h"
#include "support/app/app_test_util.h"

namespace {

using apptest::Option;
using apptest::Provider;
using TolvInstaller::OptionsProcessor;

std::shared_ptr<OptionsProcessor> Parse(const std::u16string& commandLine) {
    auto p = std::make_shared<OptionsProcessor>(commandLine);
    p->Add(std::make_shared<TolvInstaller::InstallerOptionsProvider>());
    return p;
}

std::uint32_t ParseFailure(const std::u16string& commandLine, std::u16string* text = nullptr) {
    try {
        Parse(commandLine);
    } catch (const Common::Error& e) {
        if (text) *text = e.GetText();
        return e.GetCode();
    }
    return 0;
}

TEST(OptionsProcessor, SwitchesValuesAndUnrecognizedTokens) {
    auto p = Parse(u"--quiet --log-dir \"C:\\My Logs\" --Quiet --qui /quiet extra --unknown=1");
    EXPECT_TRUE(p->HasOption("quiet"));
    EXPECT_TRUE(p->HasOption("log-dir"));
    EXPECT_EQ(p->GetOption("log-dir"), u"C:\\My Logs");
    EXPECT_FALSE(p->HasOption("help"));
    EXPECT_EQ(
        p->GetUnrecognizedOptions(),
        (std::vector<std::u16string>{u"--Quiet", u"--qui", u"/quiet", u"extra", u"--unknown=1"}));
    EXPECT_EQ(p->GetCommandLine(),
              u"--quiet --log-dir \"C:\\My Logs\" --Quiet --qui /quiet extra --unknown=1");
}

TEST(OptionsProcessor, ValueAfterEqualsOrAsNextTokenIsTheSame) {
    EXPECT_EQ(Parse(u"--log-dir=C:\\Logs")->GetOption("log-dir"), u"C:\\Logs");
    EXPECT_EQ(Parse(u"--log-dir C:\\Logs")->GetOption("log-dir"), u"C:\\Logs");
    // An empty value is given as an empty quoted argument; the library
    // refuses "--log-dir=" with nothing after the equal sign.
    EXPECT_EQ(Parse(u"--log-dir \"\"")->GetOption("log-dir"), u"");
    EXPECT_EQ(ParseFailure(u"--log-dir="), 0x00627554u);
    EXPECT_EQ(Parse(u"--language=\u0444")->GetOption("language"), u"\u0444");
}

TEST(OptionsProcessor, ParseErrors) {
    for (const char16_t* line :
         {u"--quiet=1", u"--language", u"--log-dir a --log-dir b", u"--log-dir \"unterminated"}) {
        SCOPED_TRACE(Core::ConvertToUtf8(line));
        std::u16string text;
        EXPECT_EQ(ParseFailure(line, &text), 0x00627554u);
        EXPECT_EQ(text.rfind(u"Failed to parse command-line '", 0), 0u)
            << Core::ConvertToUtf8(text);
    }
}

TEST(OptionsProcessor, ParseErrorTextMasksSecrets) {
    std::u16string text;
    EXPECT_EQ(ParseFailure(u"--http-proxy-password=S3cret! --quiet=1", &text), 0x00627554u);
    EXPECT_EQ(text.find(u"S3cret!"), std::u16string::npos);
    EXPECT_NE(text.find(u"--http-proxy-password=***** --quiet=1"), std::u16string::npos);
}

TEST(OptionsProcessor, GetOptionOfAnAbsentOption) {
    auto p = Parse(u"");
    try {
        p->GetOption("log-dir");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00627553u);
        EXPECT_EQ(e.GetText(), u"Failed to get command-line option 'log-dir'.");
    }
}

TEST(OptionsProcessor, LaterProvidersRecogniseEarlierUnknownOptions) {
    auto p = Parse(u"--esxi-address=h --quiet");
    EXPECT_FALSE(p->HasOption("esxi-address"));
    EXPECT_EQ(p->GetUnrecognizedOptions(), std::vector<std::u16string>{u"--esxi-address=h"});
    p->Add(Provider({Option("esxi-address", true, "esx")}));
    EXPECT_EQ(p->GetOption("esxi-address"), u"h");
    EXPECT_TRUE(p->GetUnrecognizedOptions().empty());
}

TEST(OptionsProcessor, ReplacedDescriptorKeepsItsFirstGroupPlace) {
    OptionsProcessor p(u"");
    p.Add(Provider({Option("b", false, "z"), Option("a", false, "z"), Option("c", false, "m")}));
    auto replacement = Option("b", true, "a-group");
    replacement.check = "X";
    p.Add(Provider({replacement}));
    auto options = p.GetOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].name, "c");
    EXPECT_EQ(options[1].name, "b");
    EXPECT_EQ(options[1].check, "X");
    EXPECT_TRUE(options[1].takesValue);
    EXPECT_EQ(options[2].name, "a");
}

TEST(OptionsProcessor, HelpText) {
    OptionsProcessor p(u"");
    p.Add(std::make_shared<TolvInstaller::BootstrapperOptionsProvider>());
    auto hidden = Option("x-opt", true, "x");
    hidden.hidden = true;
    hidden.valueDescription = [] { return std::u16string(u"<n>"); };
    p.Add(Provider({hidden}));
    const std::u16string help = p.GetHelpText();
    const std::u16string expected =
        u"\n        ---Setup program parameters---\n"
        u"\n--help\n  Shows this page.\n"
        u"\n--quiet\n  Runs the setup program without showing the user interface (the "
        u"unattended installation).\n"
        u"\n--log-dir=<path>\n  Path to a folder where the installation logs will be saved.\n"
        u"\n--language=<code>\n  Language that the product and its components will use.\n\n"
        u"Supported values:\n"
        u"\n        ---Group x---\n"
        u"\n--x-opt=<n>\n  about x-opt\n";
    EXPECT_EQ(help, expected) << Core::ConvertToUtf8(help);
}

TEST(OptionsProcessor, FirstGroupHeadingLeftOutForTheEmptyGroup) {
    OptionsProcessor p(u"");
    p.Add(Provider({Option("a", false, "")}));
    EXPECT_EQ(p.GetHelpText(), u"\n--a\n  about a\n");
}

TEST(OptionsProcessor, BootstrapperDescriptors) {
    auto options = TolvInstaller::BootstrapperOptionsProvider().GetOptions();
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[1].name, "quiet");
    EXPECT_EQ(options[1].property, "intermediateSettings.silentMode");
    EXPECT_FALSE(options[1].takesValue);
    EXPECT_TRUE(options[2].takesValue);
    for (const auto& o : options) {
        EXPECT_EQ(o.group, "#");
        EXPECT_TRUE(o.check.empty());
        EXPECT_FALSE(o.hidden);
    }
    EXPECT_EQ(TolvInstaller::InstallerOptionsProvider().GetOptions().size(), 18u);
}

TEST(MaskCommandLineSecrets, MasksSecretValuesOnly) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"", u""},
        {u"--quiet  --log-dir \"C:\\a b\"", u"--quiet  --log-dir \"C:\\a b\""},
        {u"--reg-password=S3cret! --quiet", u"--reg-password=***** --quiet"},
        {u"--reg-password S3cret! --quiet", u"--reg-password ***** --quiet"},
        {u"\"--reg-token=a b\" x", u"--reg-token=***** x"},
        {u"--management-server-db-auth=sa:pw --postgresql-auth \"u:p w\"",
         u"--management-server-db-auth=***** --postgresql-auth *****"},
        {u"--esxi-password=\"x\\\" y\"", u"--esxi-password=*****"},
        {u"--reg-login=user", u"--reg-login=user"},
        {u"--unterminated \"--reg-password=x", u"*****"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TolvInstaller::MaskCommandLineSecrets(c.in), c.out) << Core::ConvertToUtf8(c.in);
    }
}

}  // namespace
