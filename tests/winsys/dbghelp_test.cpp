// The debugging helper library: symbols from the dynamic linker and stack
// walks of the calling thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "winsys/testing.h"
#include "winsys/windows.h"

// Outside any namespace and not static, so that the program exports them
// and the dynamic linker names them.
int DbgHelpTestWalkHere(std::vector<std::string>* out);
int DbgHelpTestOuter(int depth, std::vector<std::string>* out);

__attribute__((noinline)) int DbgHelpTestWalkHere(std::vector<std::string>* out) {
    std::vector<std::string>& names = *out;
    HANDLE process = GetCurrentProcess();
    if (!SymInitialize(process, nullptr, TRUE)) return 0;
    CONTEXT context{};
    RtlCaptureContext(&context);
    STACKFRAME64 frame{};
    frame.AddrPC.Offset = context.Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    std::vector<char> buffer(sizeof(SYMBOL_INFO) + 512);
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer.data());
    while (names.size() < 64 &&
           StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, GetCurrentThread(), &frame, &context,
                       nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
        std::memset(symbol, 0, sizeof(SYMBOL_INFO));
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = 512;
        DWORD64 displacement = 0;
        if (SymFromAddr(process, frame.AddrPC.Offset, &displacement, symbol))
            names.push_back(symbol->Name);
        else
            names.push_back("?");
    }
    SymCleanup(process);
    return static_cast<int>(names.size());
}

constexpr int kOuterLine = __LINE__ + 1;
__attribute__((noinline)) int DbgHelpTestOuter(int depth, std::vector<std::string>* out) {
    int n = DbgHelpTestWalkHere(out);
    out->push_back(std::to_string(depth));  // keeps the call from being a tail call
    return n;
}

namespace {

// Known to the program's symbol table only (the dynamic linker does not
// export it).
__attribute__((noinline)) int LocalHelper(int x) {
    return x * 3 + 1;
}

TEST(DbgHelp, StackWalkStartsAtTheCapturingFunctionAndNamesItsCallers) {
    std::vector<std::string> names;
    DbgHelpTestOuter(1, &names);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0].substr(0, names[0].find('(')), "DbgHelpTestWalkHere");
    EXPECT_EQ(names[1].substr(0, names[1].find('(')), "DbgHelpTestOuter");
}

TEST(DbgHelp, SymbolOfAnExportedFunctionWithDisplacementAndModule) {
    HANDLE process = GetCurrentProcess();
    ASSERT_TRUE(SymInitialize(process, nullptr, TRUE));
    auto address = reinterpret_cast<DWORD64>(&DbgHelpTestOuter);
    std::vector<char> buffer(sizeof(SYMBOL_INFO) + 8);
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer.data());
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 8;  // the name is cut to fit
    DWORD64 displacement = 99;
    ASSERT_TRUE(SymFromAddr(process, address + 4, &displacement, symbol));
    EXPECT_EQ(displacement, 4u);
    EXPECT_STREQ(symbol->Name, "DbgHelp");  // of "DbgHelpTestOuter(int, ...)"
    EXPECT_EQ(symbol->NameLen, 7u);
    EXPECT_NE(SymGetModuleBase64(process, address), 0u);
    EXPECT_EQ(SymGetModuleBase64(process, 0x10), 0u);

    // A function the dynamic linker does not know is named from the
    // module's own symbol table.
    symbol->MaxNameLen = 8;
    auto local = reinterpret_cast<DWORD64>(&LocalHelper);
    ASSERT_TRUE(SymFromAddr(process, local + 2, &displacement, symbol));
    EXPECT_STREQ(symbol->Name, "(anonym");  // of "(anonymous namespace)::LocalHelper(int)"
    EXPECT_EQ(displacement, 2u);
    EXPECT_EQ(LocalHelper(1), 4);
    EXPECT_TRUE(SymCleanup(process));
    // After cleanup the process is unknown again.
    EXPECT_FALSE(SymFromAddr(process, address, &displacement, symbol));
    EXPECT_FALSE(SymCleanup(process));
}

TEST(DbgHelp, LinesComeFromTheLineTablesOfTheModule) {
    HANDLE process = GetCurrentProcess();
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof(line);
    DWORD displacement = 99;
    EXPECT_FALSE(SymGetLineFromAddr64(process, 0x1000, &displacement, &line));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(SymInitialize(process, nullptr, TRUE));
    // The first instruction of a function belongs to the line of its name.
    auto address = reinterpret_cast<DWORD64>(&DbgHelpTestOuter);
    ASSERT_TRUE(SymGetLineFromAddr64(process, address + 1, &displacement, &line));
    ASSERT_NE(line.FileName, nullptr);
    EXPECT_EQ(std::string(line.FileName).substr(std::string(line.FileName).rfind('/') + 1),
              "dbghelp_test.cpp");
    EXPECT_EQ(line.LineNumber, static_cast<DWORD>(kOuterLine));
    EXPECT_EQ(line.Address + displacement, address + 1);
    // An address in no module, and a record too small.
    EXPECT_FALSE(SymGetLineFromAddr64(process, 0x10, &displacement, &line));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    line.SizeOfStruct = 4;
    EXPECT_FALSE(SymGetLineFromAddr64(process, address, &displacement, &line));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SymCleanup(process));
}

TEST(DbgHelp, ExportsAreFoundThroughLoadLibrary) {
    HMODULE module = LoadLibraryA("dbghelp.dll");
    ASSERT_NE(module, nullptr);
    for (const char* name : {"SymInitialize", "SymCleanup", "SymGetModuleBase64", "SymFromAddr",
                             "StackWalk64", "SymGetLineFromAddr64", "SymFunctionTableAccess64"}) {
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }
    FreeLibrary(module);
}

TEST(DbgHelp, OnlyTheCallingThreadCanBeWalked) {
    HANDLE process = GetCurrentProcess();
    ASSERT_TRUE(SymInitialize(process, nullptr, TRUE));
    CONTEXT context{};
    RtlCaptureContext(&context);
    STACKFRAME64 frame{};
    int other = 0;
    EXPECT_FALSE(StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, &other, &frame, &context, nullptr,
                             nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SymCleanup(process);
}

}  // namespace
