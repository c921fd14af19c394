// The machine profile: defaults, custom profiles, malformed ones, and how a
// program and the winsys-machine tool react to a bad machine.
#include "internal/machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helpers/run_helper.h"
#include "winsys/testing.h"

namespace {

using winsys::MachineProfile;
using winsys::ParseProfile;
using winsys_test::RunHelper;

// mkdtemp writes the unique name over the six X's in place, so it needs the string's own buffer
// and `dir` then holds the real path. The caller has to remove the folder. A failure is recorded
// without ending the test.
std::string TempDir() {
    std::string dir = (std::filesystem::temp_directory_path() / "winsys-mt-XXXXXX").string();
    EXPECT_NE(::mkdtemp(dir.data()), nullptr);
    return dir;
}

// Binary mode keeps the bytes as given. The stream closes on return, so the text is complete on
// disk before a helper process reads it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The defaults can be reached in three ways: the shipped YAML text, a profile that sets nothing,
// and a default-constructed struct. A default changed in the text or in the struct alone fails
// here, so change both together.
TEST(MachineProfile, DefaultProfileTextMatchesTheBuiltInDefaults) {
    MachineProfile fromText = ParseProfile(winsys::DefaultProfileYaml());
    MachineProfile empty = ParseProfile("{}");
    MachineProfile builtIn;
    for (const MachineProfile* p : {&fromText, &empty}) {
        EXPECT_EQ(p->majorVersion, builtIn.majorVersion);
        EXPECT_EQ(p->minorVersion, builtIn.minorVersion);
        EXPECT_EQ(p->buildNumber, builtIn.buildNumber);
        EXPECT_EQ(p->ubr, builtIn.ubr);
        EXPECT_EQ(p->servicePackMajor, builtIn.servicePackMajor);
        EXPECT_EQ(p->csdVersion, builtIn.csdVersion);
        EXPECT_EQ(p->suiteMask, builtIn.suiteMask);
        EXPECT_EQ(p->productType, builtIn.productType);
        EXPECT_EQ(p->windows9x, builtIn.windows9x);
        EXPECT_EQ(p->processorArchitecture, builtIn.processorArchitecture);
        EXPECT_EQ(p->numberOfProcessors, builtIn.numberOfProcessors);
        EXPECT_EQ(p->process64Bit, builtIn.process64Bit);
        EXPECT_EQ(p->computerName, builtIn.computerName);
        EXPECT_EQ(p->dnsHostName, builtIn.dnsHostName);
        EXPECT_EQ(p->dnsDomain, builtIn.dnsDomain);
        EXPECT_EQ(p->workgroup, builtIn.workgroup);
        EXPECT_EQ(p->ansiCodePage, builtIn.ansiCodePage);
        EXPECT_EQ(p->oemCodePage, builtIn.oemCodePage);
        EXPECT_EQ(p->userLocale, builtIn.userLocale);
        EXPECT_EQ(p->uiLanguage, builtIn.uiLanguage);
        EXPECT_EQ(p->preferredUiLanguages, builtIn.preferredUiLanguages);
        // Fatal, because the lines below index the first volume.
        ASSERT_EQ(p->volumes.size(), 1u);
        EXPECT_EQ(p->volumes[0].letter, u'C');
        EXPECT_EQ(p->volumes[0].totalBytes, builtIn.volumes[0].totalBytes);
        EXPECT_EQ(p->volumes[0].freeBytes, builtIn.volumes[0].freeBytes);
    }
    // A current Windows Server x64, the program a 32-bit process on it.
    EXPECT_EQ(builtIn.majorVersion, 10u);
    EXPECT_EQ(builtIn.buildNumber, 20348u);
    EXPECT_EQ(builtIn.productType, 3);
    EXPECT_TRUE(builtIn.Wow64());
    // Profile() is the machine this test program runs on, not a text parsed here, so the other
    // tests may count on build 20348.
    EXPECT_EQ(winsys::Profile().buildNumber, 20348u);
}

// The text sets some keys of each section and leaves others out, so the checks cover both what was
// read and what kept its default.
TEST(MachineProfile, CustomProfilesSetTheirFactsAndKeepTheRest) {
    MachineProfile p = ParseProfile(R"(
windows:
  major: 6
  minor: 1
  build: 7601
  service_pack_major: 1
  csd_version: Service Pack 1
  product_type: workstation
  product_name: Windows 7 Professional   # read by the registry
  suite: 0x0300
processor: {architecture: x86, count: 2}
names: {computer: DESK-7, dns_host: desk-7, dns_domain: corp.example}
locale:
  ansi_code_page: 1251
  user_locale: 0x0419
  preferred_ui_languages: [0x0419, 1033]
volumes:
  - {letter: d, label: Data, type: removable, total_bytes: 1000, free_bytes: 10}
accounts: {anything: goes}   # other areas' sections are kept, not checked here
)");
    EXPECT_EQ(p.majorVersion, 6u);
    EXPECT_EQ(p.minorVersion, 1u);
    EXPECT_EQ(p.buildNumber, 7601u);
    EXPECT_EQ(p.servicePackMajor, 1);
    EXPECT_EQ(p.csdVersion, u"Service Pack 1");
    // 1 is VER_NT_WORKSTATION; the default checked above, 3, is VER_NT_SERVER.
    EXPECT_EQ(p.productType, 1);
    EXPECT_EQ(p.suiteMask, 0x0300);
    // 0 is PROCESSOR_ARCHITECTURE_INTEL. On a 32-bit system the 32-bit program runs natively,
    // which is why Wow64() turns false although the text has no process section.
    EXPECT_EQ(p.processorArchitecture, 0);
    EXPECT_FALSE(p.Os64Bit());
    EXPECT_FALSE(p.Wow64());
    EXPECT_EQ(p.numberOfProcessors, 2u);
    EXPECT_EQ(p.computerName, u"DESK-7");
    EXPECT_EQ(p.dnsDomain, u"corp.example");
    EXPECT_EQ(p.workgroup, u"WORKGROUP");  // left out: default
    EXPECT_EQ(p.ansiCodePage, 1251u);
    // The OEM code page does not follow the ANSI one: the text gives only 1251, and 437 stays.
    EXPECT_EQ(p.oemCodePage, 437u);
    EXPECT_EQ(p.userLocale, 0x0419u);
    // Numbers may be written in hex or decimal, and the list keeps its order: 1033 is 0x0409.
    EXPECT_EQ(p.preferredUiLanguages, (std::vector<LANGID>{0x0419, 0x0409}));
    ASSERT_EQ(p.volumes.size(), 2u);  // C: is added first
    EXPECT_EQ(p.volumes[0].letter, u'C');
    // The letter's case doesn't matter, neither in the text (`d`) nor in the lookup. A letter
    // without a volume gives null.
    ASSERT_NE(p.Volume(u'd'), nullptr);
    EXPECT_EQ(p.Volume(u'D')->label, u"Data");
    // 2 is DRIVE_REMOVABLE.
    EXPECT_EQ(p.Volume(u'D')->driveType, 2u);
    EXPECT_EQ(p.Volume(u'E'), nullptr);
    // The parsed YAML stays available in `document`, so another area can read its own section from
    // there.
    EXPECT_EQ(p.document["accounts"]["anything"].as<std::string>(), "goes");

    // An unknown section such as `windows_extra` is accepted, while an unknown key inside
    // `windows` is an error, as the malformed profiles below show.
    MachineProfile old = ParseProfile(
        "windows: {platform: 9x, major: 4, minor: 10}\n"
        "windows_extra: 1\n");
    EXPECT_TRUE(old.windows9x);
    MachineProfile suites = ParseProfile("windows: {suite: [small_business, terminal]}");
    // Suite names are combined as bits: VER_SUITE_SMALLBUSINESS 0x0001 and VER_SUITE_TERMINAL
    // 0x0010 give 0x0011.
    EXPECT_EQ(suites.suiteMask, 0x0011);
    // Keys that end the text with their colon, in a flow mapping or as
    // explicit keys are whole.
    for (const char* whole :
         {"names:\n  dns_host:", "names:\n  dns_host: # none\n", "accounts:\n  x: http://host",
          "names: {computer: X, dns_host}", "accounts:\n  ? x", "accounts:\n  \"a: b\":",
          // an alias is not walked again, even one inside its anchor
          "accounts: &a [*a]\nx: &b {k: *b}\ny: [*a, *b]"}) {
        SCOPED_TRACE(whole);
        // Not throwing is all that is asked here. Compare `dns_host` in braces, which is whole
        // without a colon, with the same word in a block mapping, which the next test expects to
        // be refused.
        EXPECT_NO_THROW(ParseProfile(whole));
    }
}

TEST(MachineProfile, MalformedProfilesNameTheProblemAndTheLine) {
    // `expected` is a fragment of the message, so a row gives only the part it is about: the line,
    // counted from 1, the path of the key, or the reason. The range of a number goes by its key:
    // 300 is too large for `major`, though 20348 is a fine build.
    struct Case {
        const char* yaml;
        const char* expected;
    } cases[] = {
        {"windows:\n  major: 10\n  minor: [0\n", "machine.yaml line 4: syntax error: "},
        {"windows:\n  major: 10\n names: x\n", "machine.yaml line 3: syntax error: "},
        {"windows: {major: 10\n", "syntax error"},
        {"windows:\n  major: ten\n",
         "machine.yaml line 2: windows.major: expected a number, got \"ten\""},
        {"windows:\n  build: -5\n", "line 2: windows.build: expected a number"},
        {"windows:\n  major: 300\n", "line 2: windows.major: the number 300 is too large"},
        {"windows:\n  major: [10]\n", "line 2: windows.major: expected a number, got a list"},
        {"windows: 10\n", "line 1: windows: expected a mapping"},
        {"windows:\n  majr: 10\n", "line 2: windows: unknown key \"majr\""},
        {"windows:\n  product_type: laptop\n", "windows.product_type: unknown value \"laptop\""},
        {"windows:\n  suite: [terminal, turbo]\n", "windows.suite[1]: unknown suite \"turbo\""},
        {"process:\n  bits: 48\n", "line 2: process.bits: must be 32 or 64"},
        {"processor: {architecture: x86}\nprocess: {bits: 64}\n", "a 64-bit process needs"},
        {"names:\n  computer: A-NAME-LONGER-THAN-15\n",
         "names.computer: a computer name has 1 to 15"},
        {"locale:\n  preferred_ui_languages: 1033\n",
         "locale.preferred_ui_languages: expected a list"},
        {"volumes:\n  - letter: CD\n", "volumes[0].letter: expected a drive letter"},
        {"volumes:\n  - {letter: D}\n  - {letter: d}\n",
         "line 3: volumes[1].letter: the letter is used twice"},
        {"- just\n- a list\n", "expected a mapping of sections"},
        // texts from the document are shown on the message's one line
        {"windows:\n  \"ma\\njor\": 10\n", "line 2: windows: unknown key \"ma\\njor\""},
        {"windows:\n  major: \"1\\t0\"\n", "expected a number, got \"1\\x090\""},
        // a file cut after a key, before its colon
        {"windows:\n  major: 10\n  version", "line 3: windows: the key \"version\" has no \":\""},
        {"names:\n  computer: X\n  dns_host  \n\n", "line 3: names: the key \"dns_host\" has no"},
        {"windows:\n  major: 10\ncomputer_name", "line 3: the document: the key \"computer_name\""},
        {"names:\n  computer: X\n  'dns_host'", "line 3: names: the key \"dns_host\" has no"},
        {"volumes:\n  - letter: D\n    label # cut", "line 3: volumes[0]: the key \"label\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaml);
        // Written out instead of using EXPECT_THROW because the message is examined. Only
        // ProfileError is caught; an exception of another type escapes and fails the test.
        try {
            ParseProfile(c.yaml);
            ADD_FAILURE() << "accepted";
        } catch (const winsys::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // The rows with escapes matter here. The key "ma\njor" holds a real line break once
            // YAML has read it, and the message must show it as a backslash and an n. Likewise the
            // tab in "1\t0" is shown as \x09.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
        }
    }
}

// A first, good load gives the state that the second, bad one must leave alone, both in memory and
// in the file.
TEST(MachineProfile, LoadProfileThrowsForBadTextAndKeepsTheCurrentFacts) {
    winsys::testing::LoadProfile("windows: {build: 17763}\n");
    EXPECT_EQ(winsys::Profile().buildNumber, 17763u);
    try {
        winsys::testing::LoadProfile("windows:\n  build: soon\n");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        // The whole message is compared here, not a fragment, so a change in its wording or in the
        // name of the file shows up.
        EXPECT_STREQ(e.what(),
                     "machine.yaml line 2: windows.build: expected a number, got \"soon\"");
    }
    EXPECT_EQ(winsys::Profile().buildNumber, 17763u);
    // The file follows, so that programs started now see the same machine.
    std::ifstream in(winsys::RootDir() + "/machine.yaml");
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Read after the refused load, so it also shows that the bad text did not replace the good one
    // on disk.
    EXPECT_NE(text.find("17763"), std::string::npos);
    // Each test starts again from the machine the test program made.
    winsys::testing::ResetHooks();
    // Back from 17763 to the default build, so a profile loaded by one test doesn't reach the
    // next.
    EXPECT_EQ(winsys::Profile().buildNumber, 20348u);
}

TEST(MachineProfile, LoadProfileMakesTheFoldersOfNewVolumes) {
    winsys::testing::LoadProfile("volumes: [{letter: E}]\n");
    struct stat st {};
    // The folder takes the letter in lower case: volume E lives in `drive_e`.
    EXPECT_EQ(::stat((winsys::RootDir() + "/drive_e").c_str(), &st), 0);
    EXPECT_NE(winsys::Profile().Volume(u'E'), nullptr);
}

// Each root below is broken in one way, and the small program `exit_three` is started on it. Its
// own status is 3, so a 70 shows that it was stopped before it got to its own exit.
TEST(MachineCheck, ProgramsStopWithOneLineAndStatus70OnABadMachine) {
    // The machine of this test program serves as the control at the end.
    std::string good = winsys::RootDir();
    std::string bad = TempDir();
    std::filesystem::create_directories(bad + "/drive_c");
    WriteFile(bad + "/machine.yaml", "windows:\n  major: 10\n  minor: zero\n");
    // The two roots that follow are each half of a machine: this one has the drive folder but no
    // profile, and the next has a valid profile but no drive folder.
    std::string noYaml = TempDir();
    std::filesystem::create_directories(noYaml + "/drive_c");
    std::string noDrive = TempDir();
    WriteFile(noDrive + "/machine.yaml", "{}\n");
    std::string file = bad + "/machine.yaml";
    std::string cut = TempDir();
    std::filesystem::create_directories(cut + "/drive_c");
    WriteFile(cut + "/machine.yaml", "windows:\n  major: 10\n  minor: 0\n  version");

    struct Case {
        // Optional, so that a row can do without a root, which differs from naming one that can't
        // be used.
        std::optional<std::string> root;
        std::string expected;
    } cases[] = {
        {std::nullopt, "winsys: WINSYS_ROOT is not set"},
        {std::string(""), "winsys: WINSYS_ROOT is not set"},
        {bad + "/missing", "winsys: the machine root '" + bad + "/missing' named by WINSYS_ROOT"},
        {file, "is not a folder"},
        {bad, "winsys: machine.yaml line 3: windows.minor: expected a number, got \"zero\""},
        {noYaml, "machine.yaml' (No such file"},
        {noDrive, "has no drive_c folder"},
        {cut, "winsys: machine.yaml line 4: windows: the key \"version\" has no \":\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto r = RunHelper("exit_three", {}, {{"WINSYS_ROOT", c.root}});
        EXPECT_EQ(r.status, 70);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // The first line break must be the last character. With an empty text both sides would be
        // the same huge number, npos, so this check relies on the one above to rule that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "exactly one line: " << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The permission bits don't stop root, so the locked folder would open normally and the case
    // couldn't be tested.
    if (::geteuid() != 0) {  // root reads any folder
        std::string locked = TempDir();
        std::filesystem::create_directories(locked + "/drive_c");
        ::chmod(locked.c_str(), 0);
        auto r = RunHelper("exit_three", {}, {{"WINSYS_ROOT", locked}});
        EXPECT_EQ(r.status, 70);
        EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
        ::chmod(locked.c_str(), 0700);
        // This works only after the chmod to 0700 above, since a folder without permissions can't
        // be listed or emptied.
        std::filesystem::remove_all(locked);
    }
    // The same program on a good machine ends with its own status and prints no error, so the
    // failures above come from the roots and not from the helper.
    auto ok = RunHelper("exit_three", {}, {{"WINSYS_ROOT", good}});
    EXPECT_EQ(ok.status, 3);
    EXPECT_EQ(ok.err, "");
    for (const auto& d : {bad, noYaml, noDrive, cut}) std::filesystem::remove_all(d);
}

#ifdef WINSYS_MACHINE_TOOL
// The steps share one temporary folder: m1 is made with the defaults, m2 from a custom profile,
// and m3 must never appear. Later steps use m1 again, so a failed first init ends the test.
TEST(MachineTool, InitMakesAFreshMachineAndShowPrintsItsFacts) {
    std::string dir = TempDir();
    // Only the parent exists at this point; init has to make the root itself.
    std::string root = dir + "/m1";
    auto init = winsys_test::RunProgram(WINSYS_MACHINE_TOOL, {"init", root});
    ASSERT_EQ(init.status, 0) << init.err;
    for (const char* folder :
         {"drive_c/Windows/System32", "drive_c/Windows/Temp", "drive_c/ProgramData",
          "drive_c/Program Files", "drive_c/Program Files (x86)",
          "drive_c/Users/Administrator/AppData/Local",
          "drive_c/Users/Administrator/AppData/Roaming", "drive_c/Users/Public"}) {
        EXPECT_TRUE(std::filesystem::is_directory(root + "/" + folder)) << folder;
    }
    // The profile is written out word for word, so the user gets the full default text to edit.
    EXPECT_EQ(winsys_test::ReadAll(root + "/machine.yaml"), winsys::DefaultProfileYaml());
    auto show = winsys_test::RunProgram(WINSYS_MACHINE_TOOL, {"show", root});
    EXPECT_EQ(show.status, 0) << show.err;
    // The fourth number, 2582, is the update revision, which follows the build.
    EXPECT_NE(show.out.find("windows: 10.0.20348.2582 (NT, server)"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("process: 32-bit (WOW64)"), std::string::npos) << show.out;
    // A program runs on the new machine.
    EXPECT_EQ(RunHelper("exit_three", {}, {{"WINSYS_ROOT", root}}).status, 3);

    // A second init of the same root is refused.
    auto again = winsys_test::RunProgram(WINSYS_MACHINE_TOOL, {"init", root});
    // The status is that of a bad machine, 70, whereas the unknown command at the end gives 64.
    EXPECT_EQ(again.status, 70);

    // A custom profile, with a second volume.
    WriteFile(dir + "/p.yaml",
              "windows: {major: 6, minor: 3, build: 9600}\nvolumes: [{letter: D}]\n");
    auto custom = winsys_test::RunProgram(WINSYS_MACHINE_TOOL,
                                          {"init", dir + "/m2", "--profile", dir + "/p.yaml"});
    ASSERT_EQ(custom.status, 0) << custom.err;
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/m2/drive_d"));
    show = winsys_test::RunProgram(WINSYS_MACHINE_TOOL, {"show", dir + "/m2"});
    // Only the start is compared: the profile gives no update revision, so what follows the build
    // is left open.
    EXPECT_NE(show.out.find("windows: 6.3.9600"), std::string::npos) << show.out;

    // A bad profile makes nothing.
    WriteFile(dir + "/bad.yaml", "names:\n  computer: [x]\n");
    auto bad = winsys_test::RunProgram(WINSYS_MACHINE_TOOL,
                                       {"init", dir + "/m3", "--profile", dir + "/bad.yaml"});
    EXPECT_EQ(bad.status, 70);
    // The message names the file given with --profile, not machine.yaml, so the user knows which
    // file to mend.
    EXPECT_NE(bad.err.find("bad.yaml line 2: names.computer: expected a text"), std::string::npos)
        << bad.err;
    // The root isn't there even as an empty folder, so a corrected profile can be used with the
    // same path.
    EXPECT_FALSE(std::filesystem::exists(dir + "/m3"));
    EXPECT_EQ(winsys_test::RunProgram(WINSYS_MACHINE_TOOL, {"frobnicate", root}).status, 64);
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
