// Shared pieces of the installation-file tests: files in the machine, a
// stored ZIP archive, progress and retry recorders.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "domain/web_file.h"
#include "flow/progress.h"
#include "support/thrown.h"

namespace filestest {

using wi_test::Thrown;

namespace fs = std::filesystem;

inline fs::path MachineRoot() {
    return fs::path(std::getenv("WINSYS_ROOT"));
}

// The host path of a folder below C:\ ("files\dir" is C:\files\dir).
inline fs::path HostPath(const std::string& windowsRelative) {
    std::string p = windowsRelative;
    for (char& c : p)
        if (c == '\\') c = '/';
    return MachineRoot() / "drive_c" / p;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes that differ from block to block.
inline std::string Pattern(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

// A ZIP archive whose entries are stored (not compressed).
inline std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out, central;
    auto u16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const auto& [name, data] : entries) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        const auto offset = static_cast<std::uint32_t>(out.size());
        u32(out, 0x04034b50);
        u16(out, 10);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0);
        u32(out, crc);
        u32(out, static_cast<std::uint32_t>(data.size()));
        u32(out, static_cast<std::uint32_t>(data.size()));
        u16(out, static_cast<std::uint32_t>(name.size()));
        u16(out, 0);
        out += name;
        out += data;
        u32(central, 0x02014b50);
        u16(central, 20);
        u16(central, 10);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, crc);
        u32(central, static_cast<std::uint32_t>(data.size()));
        u32(central, static_cast<std::uint32_t>(data.size()));
        u16(central, static_cast<std::uint32_t>(name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, offset);
        central += name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, centralOffset);
    u16(out, 0);
    return out;
}

// Keeps every progress report; `onProgress` runs after each.
class RecordingProgress : public EnterpriseInstaller::ProgressCallback {
public:
    std::vector<unsigned> percents;
    std::vector<std::u16string> details;
    std::function<void(unsigned)> onProgress;
    void OnProgress(unsigned percent, const std::u16string& detail) override {
        percents.push_back(percent);
        details.push_back(detail);
        if (onProgress) onProgress(percent);
    }
};

// Counts the questions; `answer` decides (the default: retry while fewer
// than `limit` were asked).
class CountingRetry : public EnterpriseInstaller::QueryRetry {
public:
    explicit CountingRetry(int limit = 0) : limit_(limit) {}
    std::vector<std::string> urls;
    std::vector<Common::Error> failures;
    std::function<bool(int)> answer;
    bool ShouldRetry(const std::string& url, const Common::Error& failure) override {
        urls.push_back(url);
        failures.push_back(failure);
        const int asked = static_cast<int>(urls.size());
        return answer ? answer(asked) : asked <= limit_;
    }

private:
    int limit_;
};

// The codes of an error's chain, head first; a system-code cause gives the
// Windows error or HRESULT it carries.
inline std::vector<std::uint32_t> Codes(const Common::Error& error) {
    std::vector<std::uint32_t> codes;
    for (Common::Error e = error; e.IsSet(); e = e.GetCause())
        codes.push_back(e.GetCode() == 0xFFF0 ? static_cast<std::uint32_t>(e.GetNumber("code"))
                                              : e.GetCode());
    return codes;
}

}  // namespace filestest
