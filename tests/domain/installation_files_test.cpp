// The temporary directories and the local sources of installation files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "core/resource.h"
#include "core/text.h"
#include "core/zip_file.h"
#include "domain/installation_file_errors.h"
#include "domain/local_installation_files.h"
#include "domain/temporary_directory.h"
#include "domain/web_file.h"
#include "domain/web_installation_files.h"
#include "fs/file_utils.h"
#include "fs/tree_utils.h"
#include "platform/security.h"
#include "support/domain/files_test_util.h"
#include "winsys/aclapi.h"
#include "winsys/file.h"
#include "winsys/filesec.h"
#include "winsys/security.h"
#include "winsys/testing.h"

namespace {

using namespace filestest;
using EnterpriseInstaller::InstallationFiles;

std::unique_ptr<rio_dir> Dir(const std::u16string& path) {
    return std::unique_ptr<rio_dir>(FileUtils::OpenDirectory(path));
}

std::string ReadAll(si_file& file) {
    std::string out;
    char buffer[4096];
    for (;;) {
        std::uint32_t n = 0;
        file.Read(buffer, sizeof buffer, &n);
        if (!file.IsOk() || n == 0) return out;
        out.append(buffer, n);
    }
}

// The program's archive replaced by a stored ZIP for the test's life.
class ArchiveScope {
public:
    explicit ArchiveScope(const std::vector<std::pair<std::string, std::string>>& entries) {
        bytes_ = StoredZip(entries);
        Common::Detail::SetResourceDirectory(
            Common::OpenZipFile(Common::OpenMemoryInput(bytes_.data(), bytes_.size())));
    }
    ~ArchiveScope() { Common::Detail::SetResourceDirectory(nullptr); }

private:
    std::string bytes_;
};

TEST(TemporaryDirectory, GuidNamesUnderTheMakersTempFolderRemovedWithTheirTree) {
    const std::u16string base = EnterpriseInstaller::GetDefaultTempDirPath();
    EXPECT_EQ(base, u"C:\\ProgramData\\Vudozud\\Temp\\");
    std::u16string path;
    {
        EnterpriseInstaller::TemporaryDirectory directory(true);
        path = directory.GetPath();
        ASSERT_EQ(path.size(), base.size() + 37) << std::string(path.begin(), path.end());
        EXPECT_EQ(path.substr(0, base.size()), base);
        const std::u16string guid = path.substr(base.size(), 36);
        for (std::size_t i = 0; i < guid.size(); ++i) {
            const char16_t c = guid[i];
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(c, u'-');
            else
                EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
        }
        EXPECT_EQ(guid[14], u'4');
        FileUtils::WriteBinaryFile(path + u"inner.txt", "x", 1);
        FileUtils::CreateDirectory(path + u"sub\\deeper");
        EXPECT_TRUE(FileUtils::FileExist(path + u"inner.txt"));
    }
    EXPECT_FALSE(FileUtils::DirectoryExist(path));
}

// Beside a run's folder a mark names its process; a later run removes the
// folders of processes that ended, and keeps those in use and those
// without a readable mark.
TEST(TemporaryDirectory, FoldersOfEndedRunsAreRemovedAndOthersKept) {
    std::string ownMark;
    {
        EnterpriseInstaller::TemporaryDirectory own(true);
        const std::u16string path = own.GetPath();
        ownMark = "ProgramData\\Vudozud\\Temp\\" +
                  Core::ConvertToUtf8(path.substr(path.size() - 37, 36)) + ".owner";
        EXPECT_EQ(ReadFile(HostPath(ownMark)), std::to_string(::getpid()));
    }
    EXPECT_FALSE(fs::exists(HostPath(ownMark)));

    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    const std::string base = "stale-runs\\";
    WriteFile(HostPath(base + "ended.owner"), std::to_string(ended));
    WriteFile(HostPath(base + "ended\\payload\\libcrypto.dll"), "DLL");
    WriteFile(HostPath(base + "running.owner"), std::to_string(::getppid()));
    WriteFile(HostPath(base + "running\\file.txt"), "x");
    WriteFile(HostPath(base + "unmarked\\file.txt"), "x");
    WriteFile(HostPath(base + "garbled.owner"), "12ab");
    WriteFile(HostPath(base + "garbled\\file.txt"), "x");

    EnterpriseInstaller::RemoveTemporaryDirectoriesOfEndedRuns(u"C:\\stale-runs");
    EXPECT_FALSE(fs::exists(HostPath(base + "ended")));
    EXPECT_FALSE(fs::exists(HostPath(base + "ended.owner")));
    for (const char* kept : {"running", "running.owner", "unmarked", "garbled", "garbled.owner"})
        EXPECT_TRUE(fs::exists(HostPath(base + kept))) << kept;
    EnterpriseInstaller::RemoveTemporaryDirectoriesOfEndedRuns(u"C:\\no-such-folder");
    fs::remove_all(HostPath("stale-runs"));
}

TEST(TemporaryDirectory, ANamedDirectoryIsCreatedWithParentsAndReusedAndKeptWithoutRemove) {
    const std::u16string location = u"C:\\tmptests\\a\\b";
    for (int run = 0; run < 2; ++run) {
        EnterpriseInstaller::TemporaryDirectory directory(location, u"Named", false);
        EXPECT_EQ(directory.GetPath(), u"C:\\tmptests\\a\\b\\Named\\");
    }
    EXPECT_TRUE(FileUtils::DirectoryExist(u"C:\\tmptests\\a\\b\\Named"));
}

TEST(TemporaryResources, ExtractsArchiveEntriesAndAMissingOneIsAnInternalError) {
    ArchiveScope archive({{"cert_bundle.pem", "PEM"}, {"libcrypto.dll", "DLL"}});
    EnterpriseInstaller::TemporaryResources resources(true);
    const std::u16string path = resources.Extract(u"libcrypto.dll", u"renamed.dll");
    EXPECT_EQ(path, resources.GetPath() + u"renamed.dll");
    std::unique_ptr<si_file> file(FileUtils::OpenFileI(path, false));
    EXPECT_EQ(ReadAll(*file), "DLL");
    const Common::Error e = Thrown([&] { resources.Extract(u"absent.dll"); });
    EXPECT_EQ(e.GetCode(), 0x00624E20u);

    EnterpriseInstaller::TemporaryCertificateStorage certificates(false);
    const std::string bundle = certificates.GetPath();
    EXPECT_EQ(bundle.substr(bundle.size() - 16), "\\cert_bundle.pem");
    EXPECT_EQ(bundle.rfind("C:\\ProgramData\\Vudozud\\Temp\\", 0), 0u);
}

// --- sources -------------------------------------------------------------------

struct SourceCase {
    const char* name;
    std::function<std::shared_ptr<InstallationFiles>()> make;
    int kind;
};

class LocalSources : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(HostPath("src"));
        WriteFile(HostPath("src\\dir\\pkg.msi"), "package bytes");
        WriteFile(HostPath("src\\dir\\empty.cab"), "");
        WriteFile(HostPath("src\\dir\\de\\resource.xml"), "de");
        WriteFile(HostPath("src\\files.zip"), StoredZip({{"pkg.msi", "package bytes"},
                                                         {"empty.cab", ""},
                                                         {"de/resource.xml", "de"}}));
        WriteFile(HostPath("src\\notzip.zip"), "not an archive at all");
        fs::create_directories(HostPath("src\\folder.zip"));
        fs::create_directories(HostPath("src\\out"));
        archive_ = std::make_unique<ArchiveScope>(std::vector<std::pair<std::string, std::string>>{
            {"pkg.msi", "package bytes"}, {"empty.cab", ""}, {"de/resource.xml", "de"}});
    }
    void TearDown() override { archive_.reset(); }

    std::vector<SourceCase> Sources() {
        return {
            {"directory",
             [] { return EnterpriseInstaller::CreateInstallationFiles(u"C:\\src\\dir"); }, 3},
            {"zip",
             [] { return EnterpriseInstaller::CreateInstallationFiles(u"C:\\src\\files.zip"); }, 2},
            {"embedded",
             [] { return std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(); }, 1},
        };
    }

    std::unique_ptr<ArchiveScope> archive_;
};

TEST_F(LocalSources, OpenExtractAndCopyGiveTheSameBytesEverywhere) {
    for (const auto& s : Sources()) {
        SCOPED_TRACE(s.name);
        auto files = s.make();
        EXPECT_EQ(files->GetKind(), s.kind);
        EXPECT_EQ(files->IsEmbedded(u"pkg.msi"), s.kind == 1);
        auto file = files->Open(u"pkg.msi");
        EXPECT_EQ(file->GetSize(), 13u);
        EXPECT_EQ(ReadAll(*file), "package bytes");
        EXPECT_EQ(ReadAll(*files->Open(u"de/resource.xml")), "de");

        auto out = Dir(u"C:\\src\\out");
        fs::remove(HostPath("src\\out\\pkg.msi"));
        EXPECT_EQ(files->Extract(u"pkg.msi", out.get()), u"C:\\src\\out\\pkg.msi");
        EXPECT_EQ(ReadFile(HostPath("src\\out\\pkg.msi")), "package bytes");

        const std::u16string own = files->Extract(u"pkg.msi", nullptr);
        std::unique_ptr<si_file> extracted(FileUtils::OpenFileI(own, false));
        EXPECT_EQ(ReadAll(*extracted), "package bytes");
        if (s.kind == 3) {
            EXPECT_EQ(own, u"C:\\src\\dir\\pkg.msi");
        }

        RecordingProgress progress;
        std::uint64_t done = 0;
        Common::Event cancel(true, false);
        fs::remove(HostPath("src\\out\\pkg.msi"));
        files->CopyTo(progress, u"pkg.msi", *out, 26, done, cancel);
        EXPECT_EQ(done, 13u);
        EXPECT_EQ(progress.percents, (std::vector<unsigned>{50, 50}));
        EXPECT_EQ(ReadFile(HostPath("src\\out\\pkg.msi")), "package bytes");

        // An empty file reports once, after its empty read; a batch of 0
        // bytes reports 100.
        RecordingProgress empty;
        std::uint64_t none = 0;
        files->CopyTo(empty, u"empty.cab", *out, 0, none, cancel);
        EXPECT_EQ(empty.percents, (std::vector<unsigned>{100}));
        EXPECT_TRUE(fs::exists(HostPath("src\\out\\empty.cab")));
    }
}

TEST_F(LocalSources, NamesFromDataStayInsideTheirFolders) {
    for (const auto& s : Sources()) {
        SCOPED_TRACE(s.name);
        auto files = s.make();
        auto out = Dir(u"C:\\src\\out");
        for (const char16_t* bad :
             {u"..\\evil.msi", u"sub\\pkg.msi", u"../pkg.msi", u"C:pkg.msi", u"..", u""}) {
            const Common::Error e = Thrown([&] { files->Extract(bad, out.get()); });
            EXPECT_TRUE(e.IsSet())
                << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
        }
        const Common::Error e = Thrown([&] { files->Extract(u"de/resource.xml", out.get()); });
        EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kFileNotCreated);
    }
    auto directory = EnterpriseInstaller::CreateInstallationFiles(u"C:\\src\\dir");
    for (const char16_t* bad : {u"..\\files.zip", u"../files.zip", u"C:\\src\\files.zip"}) {
        const Common::Error e = Thrown([&] { directory->Open(bad); });
        EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kFileInFolderNotOpened);
    }
}

TEST_F(LocalSources, MissingFilesGiveTheirSourcesErrors) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::uint32_t code;
        std::u16string text;
    } cases[] = {
        {"directory missing",
         [] { EnterpriseInstaller::DirectoryInstallationFiles d(u"C:\\src\\nothing"); },
         EnterpriseInstaller::kFolderNotOpened, u"Failed to open folder 'C:\\src\\nothing'."},
        {"zip file missing",
         [] { EnterpriseInstaller::ZipInstallationFiles z(u"C:\\src\\none.zip"); },
         EnterpriseInstaller::kZipFileNotOpened, u"Failed to open file 'C:\\src\\none.zip'."},
        {"not an archive",
         [] { EnterpriseInstaller::ZipInstallationFiles z(u"C:\\src\\notzip.zip"); },
         EnterpriseInstaller::kZipArchiveNotOpened, u"Failed to open file 'C:\\src\\notzip.zip'."},
        {"no such location",
         [] { EnterpriseInstaller::CreateInstallationFiles(u"C:\\src\\nowhere"); },
         EnterpriseInstaller::kInstallerFilesNotOpened,
         u"Failed to open installer files in 'C:\\src\\nowhere'."},
        {"directory entry",
         [] { EnterpriseInstaller::CreateInstallationFiles(u"C:\\src\\dir")->Open(u"x.msi"); },
         EnterpriseInstaller::kFileInFolderNotOpened,
         u"Failed to open file 'x.msi' in folder 'C:\\src\\dir'."},
        {"zip entry",
         [] {
             EnterpriseInstaller::CreateInstallationFiles(u"C:\\src\\files.zip")->Open(u"x.msi");
         },
         EnterpriseInstaller::kExtractFailed,
         u"Failed to extract file 'x.msi' from 'C:\\src\\files.zip'."},
        {"embedded entry",
         [] { EnterpriseInstaller::EmbeddedInstallationFiles().Extract(u"x.msi", nullptr); },
         EnterpriseInstaller::kEmbeddedFileNotFound,
         u"File 'x.msi' obtained by the loader can be found neither locally nor on the web."},
        {"copy of a missing file",
         [] {
             auto files = EnterpriseInstaller::CreateInstallationFiles(u"C:\\src\\dir");
             RecordingProgress progress;
             std::uint64_t done = 0;
             Common::Event cancel(true, false);
             auto out = Dir(u"C:\\src\\out");
             files->CopyTo(progress, u"x.msi", *out, 1, done, cancel);
         },
         EnterpriseInstaller::kFileNotRead,
         u"Failed to read file 'x.msi' from 'C:\\src\\dir\\x.msi'."},
    };
    for (const auto& c : cases) {
        const Common::Error e = Thrown(c.call);
        EXPECT_EQ(e.GetCode(), c.code) << c.name;
        EXPECT_EQ(e.GetText(), c.text) << c.name;
    }
}

TEST_F(LocalSources, TheKindOfALocationComesFromTheEntryNotTheName) {
    struct Case {
        const char16_t* location;
        int kind;
    } cases[] = {
        {u"C:\\src\\files.zip", 2}, {u"C:\\src\\folder.zip", 3}, {u"C:\\src\\dir", 3},
        {u"http://x", 4},           {u"https://x/{version}", 4},
    };
    for (const auto& c : cases) {
        auto files = EnterpriseInstaller::CreateInstallationFilesFromLocation(c.location, "",
                                                                              nullptr, nullptr);
        EXPECT_EQ(files->GetKind(), c.kind);
    }
    // Scheme comparison is exact: these are local paths, and missing.
    for (const char16_t* local : {u"HTTP://x", u" http://x", u"Https://x"}) {
        const Common::Error e = Thrown([&] {
            EnterpriseInstaller::CreateInstallationFilesFromLocation(local, "", nullptr, nullptr);
        });
        EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kInstallerFilesNotOpened);
    }
}

TEST_F(LocalSources, ACancelStopsAfterTheCurrentBlock) {
    WriteFile(HostPath("src\\dir\\big.msi"), Pattern(3 * 1048576 + 10));
    auto files = EnterpriseInstaller::CreateInstallationFiles(u"C:\\src\\dir");
    auto out = Dir(u"C:\\src\\out");
    Common::Event cancel(true, false);
    RecordingProgress progress;
    progress.onProgress = [&](unsigned) { cancel.Set(); };
    std::uint64_t done = 0;
    const Common::Error e =
        Thrown([&] { files->CopyTo(progress, u"big.msi", *out, 3 * 1048576 + 10, done, cancel); });
    EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kFileOperationCanceled);
    EXPECT_EQ(e.GetText(), u"The file operation has been canceled by user.");
    EXPECT_EQ(done, 1048576u);
    EXPECT_EQ(fs::file_size(HostPath("src\\out\\big.msi")), 1048576u);
}

TEST(WebTemplates, ExpandJoinAndLocate) {
    using EnterpriseInstaller::ExpandWebFilesTemplate;
    EXPECT_EQ(ExpandWebFilesTemplate(u"/u/tolv/4.0/{version}/multi/{bitness}/windows", u"1.2.3",
                                     u"x64", u"modern"),
              u"/u/tolv/4.0/1.2.3/multi/x64/windows");
    EXPECT_EQ(ExpandWebFilesTemplate(u"{version}/{version}/{bitness}_{generation}", u"1", u"x86",
                                     u"legacy"),
              u"1/{version}/x86_legacy");
    EXPECT_EQ(EnterpriseInstaller::JoinUrl(u"http://h/a", u"f.msi"), u"http://h/a/f.msi");
    EXPECT_EQ(EnterpriseInstaller::JoinUrl(u"http://h/a/", u"f.msi"), u"http://h/a/f.msi");
    EXPECT_EQ(EnterpriseInstaller::JoinUrl(u"", u"f.msi"), u"f.msi");
    EnterpriseInstaller::WebInstallationFiles web(u"http://h/a/", "", nullptr, nullptr);
    EXPECT_EQ(web.GetLocation(u""), u"http://h/a/");
    EXPECT_EQ(web.GetLocation(u"f.msi"), u"http://h/a//f.msi");
    EXPECT_EQ(web.GetKind(), 4);
    EnterpriseInstaller::WebInstallationFiles secret(u"https://u:pw@h/a", "", nullptr, nullptr);
    EXPECT_EQ(secret.GetLocation(u"f.msi"), u"https://u:*****@h/a/f.msi");
    EXPECT_FALSE(web.IsEmbedded(u"f.msi"));
    EXPECT_EQ(EnterpriseInstaller::MaskUrlPassword("https://user:secret@host:8/p?q=1"),
              "https://user:*****@host:8/p?q=1");
    EXPECT_EQ(EnterpriseInstaller::MaskUrlPassword("https://user@host/p@x"),
              "https://user@host/p@x");
    EXPECT_EQ(EnterpriseInstaller::MaskUrlPassword("http://host/a:b@c"), "http://host/a:b@c");
}

}  // namespace

namespace {

// The trustees of the folder's DACL, which must be protected and grant
// full access to each.
std::vector<std::string> TrusteesOf(const std::u16string& path) {
    std::vector<std::string> trustees;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    EXPECT_NE(dacl, nullptr);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        EXPECT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        LPWSTR text = nullptr;
        EXPECT_TRUE(ConvertSidToStringSidW(&allowed->SidStart, &text));
        trustees.push_back(std::string(text, text + std::char_traits<char16_t>::length(text)));
        LocalFree(text);
    }
    LocalFree(descriptor);
    return trustees;
}

TEST(TemporaryDirectory, AGuidFolderIsReachableOnlyBySystemAndAdministrators) {
    EnterpriseInstaller::TemporaryDirectory directory(true);
    EXPECT_EQ(TrusteesOf(directory.GetPath()),
              (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"}));
}

// A process without administrator rights keeps its own folder usable: the
// run goes on to the launch conditions, which refuse the user. No other
// user is let in.
TEST(TemporaryDirectory, AUserWithoutAdministratorRightsAlsoReachesHisFolder) {
    winsys::testing::LoadProfile(
        "accounts:\n  users:\n    - {name: Bob, groups: [Users]}\n"
        "  process_token: {user: Bob}\n");
    {
        EnterpriseInstaller::TemporaryDirectory directory(true);
        const std::vector<std::string> trustees = TrusteesOf(directory.GetPath());
        ASSERT_EQ(trustees.size(), 3u);
        EXPECT_EQ(trustees[0], "S-1-5-18");
        EXPECT_EQ(trustees[1], "S-1-5-32-544");
        WCHAR bob[260] = {};
        ASSERT_TRUE(Windows::GetCurrentUserSidString(bob));
        EXPECT_EQ(trustees[2], Core::ConvertToUtf8(std::u16string(bob)));
        // The folder is usable: a file can be made in it.
        HANDLE h = CreateFileW((directory.GetPath() + u"probe.dll").c_str(), GENERIC_WRITE, 0,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(h);
    }
    winsys::testing::LoadProfile("");
}

}  // namespace

namespace {

TEST(TemporaryCertificateStorage, SeparateFilesAreTheListedEntriesAndNamesStayPlain) {
    struct Case {
        std::string second;
        bool ok;
    } cases[] = {{"b.pem", true}, {"..\\b.pem", false}, {"sub/b.pem", false}};
    for (const auto& c : cases) {
        ArchiveScope archive({{"resource.xml",
                               "<resource><string name=\"number_of_certificates\">2</string>"
                               "<string name=\"certificate_1_name\">a.pem</string>"
                               "<string name=\"certificate_2_name\">" +
                                   c.second + "</string></resource>"},
                              {"a.pem", "A"},
                              {"b.pem", "B"}});
        std::string folder;
        const Common::Error e = Thrown([&] {
            EnterpriseInstaller::TemporaryCertificateStorage storage(true);
            folder = storage.GetPath();
            EXPECT_TRUE(FileUtils::FileExist(Core::WidenUtf8String(folder) + u"a.pem"));
            EXPECT_TRUE(FileUtils::FileExist(Core::WidenUtf8String(folder) + u"b.pem"));
        });
        EXPECT_EQ(e.IsSet() ? e.GetCode() : 0u, c.ok ? 0u : EnterpriseInstaller::kFileNotCreated)
            << c.second;
        if (c.ok) {
            EXPECT_EQ(folder.back(), '\\');
            EXPECT_FALSE(FileUtils::DirectoryExist(Core::WidenUtf8String(folder)));
        }
    }
}

TEST(UnattendedRetry, ElevenAttemptsPerUrlWithPausesAndANewBudgetForAnotherUrl) {
    winsys::testing::UseVirtualClock(true);
    const ULONGLONG start = GetTickCount64();
    EnterpriseInstaller::UnattendedRetry retry(10, 1000);
    const Common::Error failure;
    int allowed = 0;
    while (retry.ShouldRetry("http://a/x", failure)) ++allowed;
    EXPECT_EQ(allowed, 10);
    EXPECT_EQ(GetTickCount64() - start, 10000u);
    // Consecutive failures share the budget: the next one is final at once.
    EXPECT_FALSE(retry.ShouldRetry("http://a/x", failure));
    EXPECT_TRUE(retry.ShouldRetry("http://a/y", failure));
    EXPECT_TRUE(retry.ShouldRetry("http://a/x", failure));
    winsys::testing::UseVirtualClock(false);
}

}  // namespace
