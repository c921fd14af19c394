// What the spawn records say of a child's standard streams, and programs
// that were written into the machine without host execute bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "internal/machine.h"
#include "internal/paths.h"
#include "winsys/testing.h"
#include "winsys/testing_process.h"
#include "winsys/windows.h"

namespace {

HANDLE Inheritable(const char16_t* path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition, 0,
                       nullptr);
}

DWORD RunWith(const char16_t* program, HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    std::u16string line = std::u16string(u"\"") + program + u"\"";
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return GetLastError() | 0x80000000u;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

TEST(SpawnRecord, StreamsAndAProgramWithoutExecuteBits) {
    const std::string dir = winsys::RootDir() + "/drive_c/Copied";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file("/bin/true", dir + "/tool.exe",
                               std::filesystem::copy_options::overwrite_existing);
    chmod((dir + "/tool.exe").c_str(), 0644);

    HANDLE nul = Inheritable(u"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    HANDLE file = Inheritable(u"C:\\Copied\\out.txt", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    struct Case {
        HANDLE out, err;
        std::u16string outText, errText;
        bool merged;
    } cases[] = {
        {nul, nul, u"NUL", u"NUL", true},
        {file, nul, u"C:\\Copied\\out.txt", u"NUL", false},
        {file, file, u"C:\\Copied\\out.txt", u"C:\\Copied\\out.txt", true},
    };
    for (const Case& c : cases) {
        winsys::testing::ClearSpawns();
        EXPECT_EQ(RunWith(u"C:\\Copied\\tool.exe", nul, c.out, c.err), 0u);
        const auto spawns = winsys::testing::Spawns();
        ASSERT_EQ(spawns.size(), 1u);
        EXPECT_EQ(spawns[0].streams[0], u"NUL");
        EXPECT_EQ(spawns[0].streams[1], c.outText);
        EXPECT_EQ(spawns[0].streams[2], c.errText);
        EXPECT_EQ(spawns[0].errorIsOutput, c.merged);
    }
    CloseHandle(file);
    CloseHandle(nul);
}

}  // namespace
