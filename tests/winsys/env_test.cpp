#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/machine.h"
#include "winsys/windows.h"

namespace {

// Removes the variables a test made, whatever happens in it.
class Env : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char16_t* name : {u"WS_TEST_VAR", u"WS_EMPTY", u"WS_A", u"WS_B", u"=C:"})
            SetEnvironmentVariableW(name, nullptr);
    }
};

std::u16string Get(const char16_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return u"<none>";
    std::u16string out(n, u'\0');
    EXPECT_EQ(GetEnvironmentVariableW(name, out.data(), n), n - 1);
    out.resize(n - 1);
    return out;
}

TEST_F(Env, SizeProtocolOfGetEnvironmentVariable) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"WS_TEST_VAR", u"hello"));
    WCHAR buf[16];
    // Too small: the size needed including the NUL; nothing written.
    buf[0] = u'#';
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_TEST_VAR", buf, 5), 6u);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_TEST_VAR", nullptr, 0), 6u);
    // Fits: the length without the NUL.
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_TEST_VAR", buf, 6), 5u);
    EXPECT_EQ(std::u16string(buf), u"hello");
    // Missing.
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_NO_SUCH_VAR", buf, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    // The ANSI form counts the same way.
    char a[16];
    EXPECT_EQ(GetEnvironmentVariableA("ws_test_var", a, 3), 6u);
    EXPECT_EQ(GetEnvironmentVariableA("ws_test_var", a, 16), 5u);
    EXPECT_EQ(std::string(a), "hello");
    // An empty value exists: 0 with ERROR_SUCCESS.
    ASSERT_TRUE(SetEnvironmentVariableW(u"WS_EMPTY", u""));
    SetLastError(77);
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_EMPTY", buf, 16), 0u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_EMPTY", nullptr, 0), 1u);
}

TEST_F(Env, NamesWithoutCaseAndPosixKeptInStep) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"WS_Test_Var", u"gr\u00FC\u00DF"));
    EXPECT_EQ(Get(u"ws_test_VAR"), u"gr\u00FC\u00DF");
    ASSERT_NE(std::getenv("WS_Test_Var"), nullptr);
    EXPECT_STREQ(std::getenv("WS_Test_Var"), "gr\xC3\xBC\xC3\x9F");  // UTF-8
    // A change under another spelling replaces the variable, for getenv too.
    ASSERT_TRUE(SetEnvironmentVariableW(u"WS_TEST_VAR", u"two"));
    EXPECT_EQ(Get(u"ws_test_var"), u"two");
    EXPECT_EQ(std::getenv("WS_Test_Var"), nullptr);
    EXPECT_STREQ(std::getenv("WS_TEST_VAR"), "two");
    // A null value deletes.
    ASSERT_TRUE(SetEnvironmentVariableW(u"ws_test_var", nullptr));
    EXPECT_EQ(Get(u"WS_TEST_VAR"), u"<none>");
    EXPECT_EQ(std::getenv("WS_TEST_VAR"), nullptr);
    // Bad names.
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetEnvironmentVariableW(u"", u"x"));
}

TEST_F(Env, StartsFromThePosixEnvironment) {
    // PATH comes from the process environment and is found in any case.
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    std::string narrow;
    for (char16_t c : Get(u"path")) narrow += static_cast<char>(c);
    EXPECT_EQ(narrow, path);
}

TEST_F(Env, SeesChangesMadeWithSetenv) {
    setenv("WS_A", "posix", 1);
    EXPECT_EQ(Get(u"ws_a"), u"posix");
    // Two POSIX spellings of one name: a change replaces both.
    setenv("ws_a", "lower", 1);
    ASSERT_TRUE(SetEnvironmentVariableW(u"Ws_A", u"one"));
    EXPECT_EQ(std::getenv("WS_A"), nullptr);
    EXPECT_EQ(std::getenv("ws_a"), nullptr);
    EXPECT_STREQ(std::getenv("Ws_A"), "one");
    unsetenv("Ws_A");
    EXPECT_EQ(Get(u"WS_A"), u"<none>");
    // Names POSIX cannot hold are kept too.
    ASSERT_TRUE(SetEnvironmentVariableW(u"=C:", u"C:\\work"));
    EXPECT_EQ(Get(u"=c:"), u"C:\\work");
    ASSERT_TRUE(SetEnvironmentVariableW(u"=C:", nullptr));
    EXPECT_EQ(Get(u"=C:"), u"<none>");
}

TEST_F(Env, EnvironmentStringsBlock) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"WS_B", u"2"));
    ASSERT_TRUE(SetEnvironmentVariableW(u"ws_a", u"1"));
    LPWCH block = GetEnvironmentStringsW();
    ASSERT_NE(block, nullptr);
    std::vector<std::u16string> entries;
    for (const WCHAR* p = block; *p; p += entries.back().size() + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
    size_t a = 0, b = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == u"ws_a=1") a = i + 1;
        if (entries[i] == u"WS_B=2") b = i + 1;
    }
    ASSERT_TRUE(a && b);
    EXPECT_LT(a, b);  // sorted by name without case
    LPCH ansi = GetEnvironmentStringsA();
    ASSERT_NE(ansi, nullptr);
    bool found = false;
    for (const char* p = ansi; *p; p += std::string(p).size() + 1)
        found = found || std::string(p) == "WS_B=2";
    FreeEnvironmentStringsA(ansi);
    EXPECT_TRUE(found);
}

TEST_F(Env, ExpandEnvironmentStrings) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"WS_A", u"alpha"));
    ASSERT_TRUE(SetEnvironmentVariableW(u"WS_EMPTY", u""));
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"%WS_A%", u"alpha"},
        {u"x%ws_a%y", u"xalphay"},
        {u"%WS_A%%WS_A%", u"alphaalpha"},
        {u"%WS_UNKNOWN%", u"%WS_UNKNOWN%"},
        {u"%WS_UNKNOWN%WS_A%", u"%WS_UNKNOWN%WS_A%"},
        {u"100%", u"100%"},
        {u"a % b", u"a % b"},
        {u"%%", u"%%"},
        {u"%WS_EMPTY%|", u"|"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in, c.in + std::u16string(c.in).size()));
        DWORD need = ExpandEnvironmentStringsW(c.in, nullptr, 0);
        EXPECT_EQ(need, std::u16string(c.out).size() + 1);
        std::u16string buf(need, u'#');
        EXPECT_EQ(ExpandEnvironmentStringsW(c.in, buf.data(), need), need);
        EXPECT_EQ(std::u16string(buf.c_str()), c.out);
    }
    // Too small: the size with the NUL, nothing written.
    WCHAR small[3] = {u'#', u'#', u'#'};
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%WS_A%", small, 3), 6u);
    EXPECT_EQ(small[0], u'#');
    char a[16];
    EXPECT_EQ(ExpandEnvironmentStringsA("<%WS_A%>", a, 16), 8u);
    EXPECT_EQ(std::string(a), "<alpha>");
}

TEST_F(Env, CrtWideEnvironment) {
    EXPECT_EQ(_wputenv_s(u"WS_TEST_VAR", u"crt"), 0);
    const WCHAR* v = _wgetenv(u"ws_test_var");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::u16string(v), u"crt");
    EXPECT_STREQ(std::getenv("WS_TEST_VAR"), "crt");
    EXPECT_EQ(_wputenv_s(u"WS_TEST_VAR", u""), 0);  // an empty value removes
    EXPECT_EQ(_wgetenv(u"WS_TEST_VAR"), nullptr);
    EXPECT_EQ(_wputenv_s(nullptr, u"x"), EINVAL);
}

std::u16string Variable(const char16_t* name) {
    char16_t buffer[1024];
    DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n && n < 1024 ? std::u16string(buffer, n) : std::u16string(u"<none>");
}

// Every process has the machine's Windows variables (the default machine:
// 64-bit Windows, a 32-bit process) beneath what its parent passed, and out
// of its host environment, whose TMP and PATH the host's code reads.
TEST(Environment, TheMachinesVariablesLieBeneathTheProcesssOwn) {
    EXPECT_EQ(Variable(u"SystemRoot"), u"C:\\Windows");
    EXPECT_EQ(Variable(u"WINDIR"), u"C:\\Windows");
    EXPECT_EQ(Variable(u"ProgramData"), u"C:\\ProgramData");
    EXPECT_EQ(Variable(u"ProgramFiles"), u"C:\\Program Files (x86)");
    EXPECT_EQ(Variable(u"ProgramFiles(x86)"), u"C:\\Program Files (x86)");
    EXPECT_EQ(Variable(u"ProgramW6432"), u"C:\\Program Files");
    EXPECT_EQ(Variable(u"CommonProgramFiles"), u"C:\\Program Files (x86)\\Common Files");
    EXPECT_EQ(Variable(u"PROCESSOR_ARCHITECTURE"), u"x86");
    EXPECT_EQ(Variable(u"PROCESSOR_ARCHITEW6432"), u"AMD64");
    EXPECT_EQ(Variable(u"COMPUTERNAME"), u"SERVER01");
    EXPECT_EQ(Variable(u"OS"), u"Windows_NT");
    EXPECT_EQ(std::getenv("SystemRoot"), nullptr);
    // In the block, sorted among the others.
    bool listed = false;
    LPWCH block = GetEnvironmentStringsW();
    for (const char16_t* p = block; *p; p += std::char_traits<char16_t>::length(p) + 1)
        listed = listed || std::u16string(p) == u"SystemRoot=C:\\Windows";
    FreeEnvironmentStringsW(block);
    EXPECT_TRUE(listed);
    // What the process has under any spelling wins; a removal removes.
    ::setenv("wi_beneath", "parent", 1);
    winsys::SetEnvironmentBeneath({{u"WI_BENEATH", u"machine"}, {u"WI_ONLY_MACHINE", u"m"}});
    EXPECT_EQ(Variable(u"WI_BENEATH"), u"parent");
    EXPECT_EQ(Variable(u"WI_ONLY_MACHINE"), u"m");
    EXPECT_TRUE(winsys::IsMachineEnvironmentEntry(u"WI_ONLY_MACHINE=m"));
    EXPECT_FALSE(winsys::IsMachineEnvironmentEntry(u"WI_ONLY_MACHINE=other"));
    ASSERT_TRUE(SetEnvironmentVariableW(u"WI_ONLY_MACHINE", nullptr));
    EXPECT_EQ(Variable(u"WI_ONLY_MACHINE"), u"<none>");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    ::unsetenv("wi_beneath");
}

}  // namespace
