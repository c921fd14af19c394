// A fresh folder of the machine per test, and small helpers over the file
// functions, for the file, C runtime and console tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/paths.h"
#include "support/check_result.h"
#include "winsys/file.h"
#include "winsys/testing.h"

namespace winsys_test {

inline std::u16string W(const std::string& s) {
    return winsys::PathFromUtf8(s);
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        CreateDirectoryW(u"C:\\ft", nullptr);
        dir_ = u"C:\\ft\\" + W(name);
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr)) << GetLastError();
        hostDir_ = Host(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(hostDir_, ec);
    }

    std::u16string P(const std::string& rel) const { return dir_ + u"\\" + W(rel); }

    static std::string Host(const std::u16string& path) {
        winsys::MappedPath m;
        EXPECT_TRUE(winsys::MapPath(path, &m));
        return m.hostPath;
    }

    static HANDLE Open(const std::u16string& path, DWORD access, DWORD share,
                       DWORD disposition = OPEN_EXISTING, DWORD flags = 0) {
        return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    }

    [[nodiscard]] static ::testing::AssertionResult Put(const std::u16string& path,
                                                        const std::string& content) {
        HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
        CHECK_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD put = 0;
        CHECK_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr));
        CloseHandle(h);
        return ::testing::AssertionSuccess();
    }

    static std::string Get(const std::u16string& path) {
        HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
        std::string out;
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
        CloseHandle(h);
        return out;
    }

    std::u16string dir_;
    std::string hostDir_;
};

}  // namespace winsys_test
