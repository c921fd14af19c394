// Helpers of the settings tests: Base64 encoding, packets and a capture of
// the records of one log channel.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "logging/channel_config.h"
#include "logging/logging.h"
#include "logging/logging_manager.h"

namespace settings_test {

inline std::string EncodeBase64(const void* data, std::size_t size) {
    return Core::Base64Encode(data, size);
}

inline std::string EncodeBase64(const std::string& text) {
    return EncodeBase64(text.data(), text.size());
}

inline std::u16string W(const std::string& text) {
    return Core::WidenUtf8String(text);
}

// Records (level, text) written to one channel while it lives.
class LogCapture {
public:
    explicit LogCapture(const char* channel) : m_channel(channel) {
        m_table.self = this;
        m_table.table.AddRef = [](Logging::TracerIf*) {};
        m_table.table.Release = [](Logging::TracerIf*) -> long { return 1; };
        m_table.table.TraceWide = [](Logging::TracerIf* self, const char*, DWORD level, WORD, WORD,
                                     const WCHAR* text) {
            auto* capture = reinterpret_cast<Table*>(self)->self;
            std::lock_guard<std::mutex> lock(capture->m_mutex);
            std::string line = Core::ConvertToUtf8(text ? text : u"");
            // The custom backend puts a level letter and a code before the
            // text ("I00000000: ").
            if (line.size() >= 11 && line[9] == ':' && line[10] == ' ') line.erase(0, 11);
            capture->m_records.emplace_back(level, line);
        };
        Logging::CustomConfig config(&m_table.table);
        config.level = 1;
        Logging::LoggingManager::Instance().TuneChannel(m_channel.c_str(), config);
    }
    ~LogCapture() { Logging::RemoveChannel(m_channel.c_str()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::pair<DWORD, std::string>> Records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }
    // Every text, one per line.
    std::string All() {
        std::string all;
        for (auto& r : Records()) all += std::to_string(r.first) + " " + r.second + "\n";
        return all;
    }

private:
    struct Table {
        Logging::TracerIf table;
        LogCapture* self;
    };
    std::string m_channel;
    Table m_table{};
    std::mutex m_mutex;
    std::vector<std::pair<DWORD, std::string>> m_records;
};

}  // namespace settings_test

#include <gtest/gtest.h>

#include "fs/file_utils.h"

namespace settings_test {

// A folder of the machine for the current test: C:\settings_tests\<suite>.<name>.
inline std::u16string TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::u16string folder =
        u"C:\\settings_tests\\" + W(std::string(info->test_suite_name()) + "." + info->name());
    FileUtils::CreateDirectory(folder);
    return folder;
}

inline void WriteText(const std::u16string& path, const std::string& text) {
    FileUtils::CreateDirectory(FileUtils::GetParentPath(path));
    FileUtils::WriteBinaryFile(path, text.data(), static_cast<std::uint32_t>(text.size()));
}

inline std::string ReadText(const std::u16string& path) {
    std::unique_ptr<si_file> file(FileUtils::OpenFileI(path, true));
    std::string text;
    char buffer[4096];
    while (true) {
        std::uint32_t n = 0;
        file->Read(buffer, sizeof buffer, &n);
        if (n == 0) break;
        text.append(buffer, n);
    }
    return text;
}

}  // namespace settings_test
