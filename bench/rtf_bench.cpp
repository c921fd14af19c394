// A document of 2,000 lines (Latin, Cyrillic and Korean text, braces,
// backslashes, bold and red runs) built with RtfString, streamed into a
// "RichEdit20W" box and read back as text; in the same run `unrtf --text`
// converts the same bytes. Prints both times (best of five) and their
// ratio. Goal: ours/unrtf at most 1.0.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "winsys/richedit.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/framework/rtf.h"

namespace {

constexpr int kLines = 2000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string BuildDocument() {
    static const char16_t* const kTexts[] = {
        u"Cannot connect to server 'https://backup.example:8443' {retry} C:\\Program Files\\x",
        u"\u041D\u0435 \u0443\u0434\u0430\u043B\u043E\u0441\u044C \u043F\u043E\u0434\u043A"
        u"\u043B\u044E\u0447\u0438\u0442\u044C\u0441\u044F \u043A \u0441\u0435\u0440\u0432"
        u"\u0435\u0440\u0443",
        u"\uC11C\uBC84\uC5D0 \uC5F0\uACB0\uD560 \uC218 \uC5C6\uC2B5\uB2C8\uB2E4 {\\b1}",
        u"Caf\u00E9 na\u00EFve r\u00E9sum\u00E9 \\\\share\\folder {a} {b}",
    };
    TolvInstaller::RtfString rtf("en");
    for (int i = 0; i < kLines; ++i) {
        TolvInstaller::RtfFormat format;
        if (i % 7 == 0) format.style = TolvInstaller::kRtfBold;
        if (i % 11 == 0) format.color = 0xFFFF0000;
        rtf.Append(std::u16string(kTexts[i % 4]) + u" #" +
                       std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"\n",
                   format);
    }
    return rtf.ToBytes();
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

// Builds, streams in and reads back; returns the characters read and adds
// the time of the build alone to `building`.
std::size_t Ours(HWND box, std::string& bytes, double& building) {
    const auto start = std::chrono::steady_clock::now();
    bytes = BuildDocument();
    building = Seconds(start);
    Feed feed{&bytes, 0};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&feed);
    stream.pfnCallback = &FeedBytes;
    SendMessageW(box, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    const int length = GetWindowTextLengthW(box);
    std::vector<char16_t> text(static_cast<std::size_t>(length) + 1);
    return static_cast<std::size_t>(GetWindowTextW(box, text.data(), length + 1));
}

}  // namespace

int main() {
    if (!std::getenv("WINSYS_ROOT")) winsys::testing::CreateMachine();
    HWND box = CreateWindowExW(0, RICHEDIT_CLASSW, nullptr, WS_POPUP | ES_MULTILINE | ES_READONLY,
                               0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
    if (!box) {
        std::fprintf(stderr, "no rich-edit box\n");
        return 1;
    }
    SendMessageW(box, EM_EXLIMITTEXT, 0, 1 << 24);

    std::string bytes;
    double building = 0, build = 1e30;
    const std::size_t characters = Ours(box, bytes, building);  // warm-up
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("rtf_bench_" + std::to_string(::getpid()) + ".rtf");
    {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    const std::string command = "unrtf --text '" + file.string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "unrtf failed\n");
        std::filesystem::remove(file);
        return 1;
    }
    double ours = 1e30, peer = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        Ours(box, bytes, building);
        ours = std::min(ours, Seconds(start));
        build = std::min(build, building);
        start = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        peer = std::min(peer, Seconds(start));
        if (rc != 0) return 1;
    }
    std::filesystem::remove(file);
    DestroyWindow(box);
    std::printf(
        "rtf: %d lines, %zu bytes, %zu characters read back; build+stream+read %.2f ms (of "
        "which the build %.2f ms), unrtf --text %.2f ms, ours/unrtf %.2f (goal <= 1.0)\n",
        kLines, bytes.size(), characters, ours * 1e3, build * 1e3, peer * 1e3, ours / peer);
    return 0;
}
