// A fresh folder C:\fst\<test> per test, reached through the file layer,
// and helpers over its host folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fs/tree_utils.h"
#include "fs/winnt_dir.h"
#include "support/check_result.h"
#include "winsys/testing.h"

namespace fs_test {

inline std::u16string W(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
inline std::string N(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

class DirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name_)
            if (c == '/') c = '_';
        path_ = u"C:\\fst\\" + W(name_);
        host_ = std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/fst/" + name_;
        std::filesystem::create_directories(host_);
        current_.reset(OpenCurrentDir());
        dir_.reset(current_->OpenDir(path_.c_str()));
        ASSERT_TRUE(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(host_, ec);
    }

    [[nodiscard]] ::testing::AssertionResult Put(const std::u16string& name,
                                                 const std::string& content) {
        std::unique_ptr<rio_file> f(dir_->CreateIO(name.c_str(), false, nullptr));
        CHECK_TRUE(f) << dir_->TakeLastError().ToUtf8String();
        f->Write(content.data(), static_cast<std::uint32_t>(content.size()));
        CHECK_TRUE(f->IsOk());
        return ::testing::AssertionSuccess();
    }
    std::string Get(rio_dir* dir, const std::u16string& name) {
        std::unique_ptr<si_file> f(dir->OpenI(name.c_str(), true));
        if (!f) return "<error " + std::to_string(dir->TakeLastError().GetCode()) + ">";
        std::string out(static_cast<std::size_t>(f->GetSize()), '\0');
        if (!out.empty()) f->Read(out.data(), static_cast<std::uint32_t>(out.size()));
        return out;
    }
    std::vector<std::string> List(i_dir* dir) {
        std::vector<std::string> names;
        std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
        EXPECT_TRUE(it) << dir->PeekLastError().ToUtf8String();
        for (; it && it->IsOk(); it->Next()) names.push_back(N(it->GetName()));
        if (it) {
            EXPECT_EQ(it->PeekLastError().GetCode(), FileErrors::kEndOfFile);
        }
        return names;
    }

    std::string name_;
    std::u16string path_;
    std::string host_;
    std::unique_ptr<rio_dir> current_;
    std::unique_ptr<rio_dir> dir_;
};

}  // namespace fs_test
