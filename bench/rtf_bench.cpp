// The help page's text laid out whole, whole process against whole process:
// the document the wizard's help page shows (the installer's options and
// the sample product's, from product/resource.xml, with one issue) is
// written to a file once; then, best of eleven alternating rounds, (a) a
// process of this program starts, streams the file into a "RichEdit20W"
// box of the help page's size and asks for its scroll range, which lays the
// whole text out, and (b) `unrtf --text` converts the same file. Prints both
// times and their ratio. Goal: a/b at most 1.0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/issue.h"
#include "app/options_processor.h"
#include "domain/installer_xml.h"
#include "fs/file_utils.h"
#include "winsys/richedit.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/pages/help.h"

extern char** environ;

namespace {

constexpr int kRounds = 11;
// The help page's text box at 96 DPI (its page less the margins).
constexpr int kBoxWidth = 512 - 16;
constexpr int kBoxHeight = 512 - 24 - 32;

// The help page's document: what the wizard streams into its box.
std::string HelpDocument(const std::filesystem::path& machine) {
    std::ifstream in(std::filesystem::path(WI_PRODUCT_DIR) / "resource.xml", std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(machine / "drive_c" / "resource.xml", std::ios::binary) << xml;
    std::unique_ptr<si_file> file(FileUtils::OpenFileI(u"C:\\resource.xml", false));
    TolvInstaller::OptionsProcessor options(u"setup.exe --bogus");
    options.Add(std::make_shared<TolvInstaller::InstallerOptionsProvider>());
    if (file)
        options.Add(std::make_shared<TolvInstaller::SettingsOptionsProvider>(
            EnterpriseInstaller::CreateSpecificationFromFile(*file, "modern", "x64")));
    const std::vector<EnterpriseInstaller::Issue> issues = {EnterpriseInstaller::Issue(
        EnterpriseInstaller::kSeverityError, EnterpriseInstaller::kOptionsIssueCode,
        u"Unknown option '--bogus'.")};
    const std::u16string rtf = TolvInstaller::BuildHelpDocument(options.GetOptions(), issues);
    std::string bytes;
    bytes.reserve(rtf.size());
    for (char16_t c : rtf) bytes += static_cast<char>(c & 0xFF);
    return bytes;
}

struct Feed {
    const std::string* bytes;
    std::size_t at;
};
DWORD CALLBACK FeedBytes(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* written) {
    auto* feed = reinterpret_cast<Feed*>(cookie);
    const std::size_t n = std::min(static_cast<std::size_t>(size), feed->bytes->size() - feed->at);
    std::copy_n(feed->bytes->data() + feed->at, n, buffer);
    feed->at += n;
    *written = static_cast<LONG>(n);
    return 0;
}

// The child: streams the file into a help box and lays it out whole.
int LayOut(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HWND box = CreateWindowExW(0, RICHEDIT_CLASSW, nullptr,
                               WS_POPUP | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0, 0, kBoxWidth,
                               kBoxHeight, nullptr, nullptr, nullptr, nullptr);
    if (!box) return 2;
    SendMessageW(box, EM_EXLIMITTEXT, 0, 1 << 24);
    Feed feed{&bytes, 0};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&feed);
    stream.pfnCallback = &FeedBytes;
    SendMessageW(box, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE;
    if (!GetScrollInfo(box, SB_VERT, &si) || si.nMax <= kBoxHeight) return 3;
    std::printf("%d %d\n", si.nMax, GetWindowTextLengthW(box));
    DestroyWindow(box);
    return 0;
}

// Runs the program to its end with its output to `out`; the seconds from
// the start to the end, or -1 when it failed.
double Run(const std::vector<std::string>& argv, const std::string& out) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--lay-out") return LayOut(argv[2]);
    // A machine of its own; its root reaches the child through WINSYS_ROOT.
    if (!std::getenv("WINSYS_ROOT")) winsys::testing::CreateMachine();
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("rtf_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const std::string document = HelpDocument(std::getenv("WINSYS_ROOT"));
    const std::string file = (work / "help.rtf").string();
    std::ofstream(file, std::ios::binary) << document;
    const std::string ours = (work / "ours.txt").string(), peer = (work / "unrtf.txt").string();
    const std::vector<std::string> child{"/proc/self/exe", "--lay-out", file};
    std::vector<std::string> self = child;
    self[0] = std::filesystem::read_symlink("/proc/self/exe").string();
    double a = 1e30, b = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double x = Run(self, ours);
        const double y = Run({"unrtf", "--text", file}, peer);
        if (x < 0 || y < 0) {
            std::fprintf(stderr, "rtf: %s failed\n", x < 0 ? "the layout process" : "unrtf");
            std::filesystem::remove_all(work);
            return 1;
        }
        a = std::min(a, x);
        b = std::min(b, y);
    }
    std::ifstream laid(ours);
    int height = 0, characters = 0;
    laid >> height >> characters;
    std::filesystem::remove_all(work);
    std::printf(
        "rtf: the help page's text, %zu bytes, %d characters, %d px tall at 96 DPI; (a) a process "
        "laying it out whole %.2f ms, (b) unrtf --text %.2f ms; a/b %.2f (goal <= 1.0)\n",
        document.size(), characters, height, a * 1e3, b * 1e3, a / b);
    return 0;
}
