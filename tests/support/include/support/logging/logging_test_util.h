// Shared pieces of the logging tests: a clean manager per test, a probe
// channel that records what reaches it, and machine file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/text.h"
#include "logging/logging.h"
#include "logging/logging_manager.h"
#include "support/check_result.h"
#include "winsys/windows.h"

namespace logtest {

// A custom channel's tracer that keeps "channel|text" of every record.
struct Probe {
    Logging::TracerIf Table;
    std::string Name;
    std::vector<std::string>* Sink;

    Probe(const std::string& name, std::vector<std::string>* sink) : Name(name), Sink(sink) {
        Table.AddRef = [](Logging::TracerIf*) {};
        Table.Release = [](Logging::TracerIf*) -> long { return 1; };
        Table.TraceWide = [](Logging::TracerIf* self, const char*, DWORD, WORD, WORD,
                             const WCHAR* text) {
            Probe* me = reinterpret_cast<Probe*>(self);
            me->Sink->push_back(me->Name + "|" + Core::ConvertToUtf8(text ? text : u""));
        };
        Table.TraceWideMsg = nullptr;
        Table.TraceError = nullptr;
    }
};

// Makes `name` a custom channel fed to `probe`, level 1, no line pieces.
inline DWORD TuneProbe(const char* name, Probe& probe) {
    Logging::CustomConfig config(&probe.Table);
    config.level = Logging::DEBUG_TRACE;
    config.flags = 0;
    return Logging::LoggingManager::Instance().TuneChannel(name, config);
}

// A file channel's C structure: enabled, no message prefix.
inline Logging::_log_file_channel_config FileStruct(const char* path, DWORD level, DWORD flags,
                                                    DWORD maxSize, bool append = true,
                                                    bool oneday = false) {
    Logging::_log_file_channel_config c{};
    c.size = sizeof c;
    c.type = Logging::TYPE_FILE;
    c.enabled = 1;
    c.level = level;
    c.flags = flags;
    c.msgprefix = nullptr;
    c.append = append;
    c.oneday = oneday;
    c.maxSize = maxSize;
    c.file = path;
    return c;
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { Logging::RemoveChannel(Logging::AllChannels()); }
    void TearDown() override { Logging::RemoveChannel(Logging::AllChannels()); }
    Logging::LoggingManager& Manager() { return Logging::LoggingManager::Instance(); }
};

inline std::u16string W(const std::string& s) {
    return Core::WidenUtf8String(s);
}

// The whole content of a machine file ("" when it cannot be read).
inline std::string ReadMachineFile(const std::string& path) {
    HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) out.append(buffer, n);
    CloseHandle(h);
    return out;
}

inline bool MachineFileExists(const std::string& path) {
    return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

[[nodiscard]] inline ::testing::AssertionResult WriteMachineFile(const std::string& path,
                                                                 const std::string& content) {
    HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

// A fresh folder of the machine for one test.
inline std::string MakeFolder(const std::string& path) {
    CreateDirectoryW(W(path).c_str(), nullptr);
    return path;
}

// Splits at "\r\n", dropping the empty piece after the last one.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

// Whether `gzip -t` accepts the bytes (written to a host temporary file).
inline bool GzipAccepts(const std::string& bytes) {
    char path[] = "/tmp/loggzXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    int rc = written ? std::system((std::string("gzip -t ") + path + " 2>/dev/null").c_str()) : -1;
    unlink(path);
    return rc == 0;
}

}  // namespace logtest

namespace logtest {

// The host path of a machine path such as "C:\\a\\b".
inline std::string HostPath(const std::string& machinePath) {
    const char* root = std::getenv("WINSYS_ROOT");
    std::string rest = machinePath.substr(3);
    for (char& c : rest)
        if (c == '\\') c = '/';
    return std::string(root ? root : "") + "/drive_c/" + rest;
}

// The output of a shell command, and whether it exited with 0.
inline bool RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        if (output) output->append(buffer, n);
    return pclose(p) == 0;
}

}  // namespace logtest
