// Shared pieces of the MSI layer's tests: files of the build put into the
// machine, a folder of the machine per test, host commands as oracles, and
// the errors of a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "internal/paths.h"
#include "support/thrown.h"
#include "winsys/file.h"

namespace msitest {

using wi_test::Thrown;

inline std::string Host(const std::u16string& windowsPath) {
    winsys::MappedPath m;
    EXPECT_TRUE(winsys::MapPath(windowsPath, &m));
    return m.hostPath;
}

// A fresh folder C:\msit\<test> of the machine, removed after the test.
class MachineFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        CreateDirectoryW(u"C:\\msit", nullptr);
        dir_ = u"C:\\msit\\" + Core::WidenUtf8String(name);
        std::filesystem::remove_all(Host(dir_));
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
    }
    void TearDown() override { std::filesystem::remove_all(Host(dir_)); }

    std::u16string Path(const std::string& name) const {
        return dir_ + u"\\" + Core::WidenUtf8String(name);
    }
    // Copies a file of the sample packages into the folder; its Windows path.
    std::u16string Sample(const std::string& name) const {
        std::u16string target = Path(name);
        std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/" + name, Host(target),
                                   std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    std::u16string dir_;
};

// The standard output of a host command.
inline std::string Output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

}  // namespace msitest
