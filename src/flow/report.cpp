#include "flow/report.h"

#include <iterator>

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "flow/codes.h"
#include "winsys/base.h"
#include "winsys/crt.h"

WI_SOURCE_FILE("flow/report");

namespace TolvInstaller {

namespace {

// Line heads by stage; stage 0 has none.
const char* const kStageNames[] = {
    nullptr,     "[Initialize]", "[Download]", "[InstallPrerequisites]",
    "[Install]", "[Install]",    "[Rollback]"};

const char* const kStatusNames[] = {
    "Success", "Failed", "Reboot", "Canceled", "Terminated", "Corrupted", "RebootPrerequisites",
    "Unknown"};
enum Status { kSuccess = 0, kFailed = 1, kReboot = 2, kCanceled = 3, kRebootPrerequisites = 6 };

// A description is one line of the report, whatever a peer's text holds:
// line breaks (CR LF counts once), other control characters (C0, DEL, C1)
// and the Unicode line and paragraph separators become blanks, so that the
// result line stays the report's last.
std::u16string OneLine(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
        out += control ? u' ' : c;
    }
    // The markers of the result line ("[Result]", "[Code]", "[Description]",
    // in any case) become "(Result)" and so on: a peer's text can neither
    // add a second result to the line nor make it end like a success.
    static const char16_t* const kMarkers[] = {u"[result]", u"[code]", u"[description]"};
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != u'[') continue;
        for (const char16_t* marker : kMarkers) {
            std::size_t n = 0;
            while (marker[n] && i + n < out.size() &&
                   (out[i + n] == marker[n] ||
                    (out[i + n] >= u'A' && out[i + n] <= u'Z' && out[i + n] + 32 == marker[n])))
                ++n;
            if (marker[n]) continue;
            out[i] = u'(';
            out[i + n - 1] = u')';
            break;
        }
    }
    return out;
}

}  // namespace

FileReport::FileReport(const std::u16string& path) {
    // Binary: the lines end in CR LF as written, with no translation.
    file_ = _wfsopen(path.c_str(), u"ab", _SH_DENYNO);
    if (!file_) {
        // What the system said is the cause: a missing folder, a path
        // outside the machine, a refused access.
        const DWORD reason = GetLastError();
        Common::Error error = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::FileReport::FileReport", __LINE__),
            Codes::kReportFileOpen,
            Common::FormatMessage(Common::GetMessageText(FlowMessages::kFailedToOpenReport), path));
        if (reason != ERROR_SUCCESS) error.AddWindowsError(static_cast<std::int32_t>(reason));
        throw error;
    }
}

FileReport::~FileReport() {
    WriteLine("[Result] " + std::string(kStatusNames[status_]) + " [Code] " +
              std::to_string(code_) + " [Description] " + description_);
    std::fclose(file_);
}

void FileReport::WriteLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fwrite("\r\n", 1, 2, file_);
    std::fflush(file_);
}

void FileReport::WriteStageLine(const std::string& text) {
    // Stages outside 1-6 have no line format: nothing is written for them.
    if (stage_ <= 0 || stage_ >= static_cast<int>(std::size(kStageNames))) return;
    WriteLine(std::string(kStageNames[stage_]) + " [Progress] " + text);
}

void FileReport::OnStage(int stage, const std::u16string&, unsigned flags) {
    stage_ = stage;
    lastValue_ = 101;
    if (flags & kNoPercentage) WriteStageLine(std::string());
}

void FileReport::OnProgress(unsigned percent, const std::u16string&) {
    if (static_cast<std::int32_t>(percent) == lastValue_) return;
    WriteStageLine(std::to_string(percent));
    lastValue_ = static_cast<std::int32_t>(percent);
}

void FileReport::OnSucceeded() {
    status_ = kSuccess;
    code_ = 0;
    description_.clear();
}

void FileReport::OnCancelled() {
    status_ = kCanceled;
    code_ = Codes::kCancelled;
    description_.clear();
}

void FileReport::OnFailed(const Common::Error& error) {
    code_ = error.GetCode();
    if (code_ == Codes::kCancelled) {
        status_ = kCanceled;
    } else if (code_ == Codes::kRebootRequired) {
        status_ = stage_ == 3 ? kRebootPrerequisites : kReboot;
    } else {
        status_ = kFailed;
    }
    description_ = error.Head() ? Common::NarrowLossy(OneLine(error.GetText())) : std::string();
}

}  // namespace TolvInstaller
