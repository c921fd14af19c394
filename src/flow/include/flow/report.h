// The report file of an unattended run: one line per stage change and per
// progress step, and one result line at the end, each written and flushed
// at once so that another program can follow the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "flow/operation.h"
#include "flow/progress.h"

namespace TolvInstaller {

class FileReport : public EnterpriseInstaller::ProgressCallback, public OperationCallback {
public:
    // Opens `path` for appending (created when missing, earlier content
    // kept, shared with readers and writers). Throws Common::Error
    // 0x0062756D "Failed to open file '{0}' to report the progress and
    // results." when it cannot.
    explicit FileReport(const std::u16string& path);
    // Writes the result line and closes the file.
    ~FileReport() override;

    void OnStage(int stage, const std::u16string& title, unsigned flags) override;
    void OnProgress(unsigned percent, const std::u16string& detail) override;

    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

private:
    void WriteStageLine(const std::string& text);
    void WriteLine(const std::string& line);

    std::FILE* file_ = nullptr;
    int stage_ = 1;
    std::int32_t lastValue_ = 101;  // 101: nothing written in this stage yet
    std::int32_t status_ = 0;
    std::uint32_t code_ = 0;
    std::string description_;  // UTF-8
};

}  // namespace TolvInstaller
