// A program file written into the machine runs as on Windows, where no
// execute bit exists: the host's mode bits of the copy do not matter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

namespace fs = std::filesystem;

TEST(ProcessModeBits, AProgramCopiedWithoutExecuteBitsRuns) {
    const fs::path folder = fs::path(std::getenv("WINSYS_ROOT")) / "drive_c/copied";
    fs::create_directories(folder);
    const fs::path program = folder / "big.exe";
    fs::copy_file(fs::path(WINSYS_HELPER_DIR) / "winsys_helper_exit_big", program,
                  fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    WCHAR commandLine[] = u"\"C:\\copied\\big.exe\"";
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0x00627552u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

}  // namespace
