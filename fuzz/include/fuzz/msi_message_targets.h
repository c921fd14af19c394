// The body of the fuzz target of the messages an installation sends to the
// installer's external UI handler: the fields of the progress and
// common-data texts, the error records and the marked information texts of
// a package, through the handler and the installation's progress bar. The
// unit tests replay the seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "msi/control/installation_control.h"
#include "msi/progress/total_progress.h"
#include "winsys/msi.h"

namespace fuzz {

inline void CheckFields(bool condition) {
    if (!condition) std::abort();
}

namespace fields {

using namespace EnterpriseInstaller::Msi;

inline std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The first `count` fields agree.
inline bool SameFields(const MessageFields& a, const MessageFields& b, int count = 4) {
    for (int i = 0; i < count; ++i)
        if (a.field[i] != b.field[i]) return false;
    return true;
}

// The fields of a progress message that its kind (field 1) uses: field 2
// of a report or an end (2, 3), fields 2 and 3 of an action info (1), all
// of a reset (0) or of a kind the handler ignores.
inline int ProgressFieldsUsed(int kind) {
    return kind == 2 || kind == 3 ? 2 : kind == 1 ? 3 : 4;
}

// The fields read from a text, written again in the installer's own form
// ("1: k 2: n ..." for progress, "Kind: k, A: n, B: m" for common data),
// read the same (those of them that the message's kind uses).
inline void CheckFieldForms(const std::u16string& text) {
    MessageFields read;
    if (ParseProgressText(text, read)) {
        CheckFields(read.field[0] >= 0 && read.field[0] <= 9);
        std::string canonical;
        for (int i = 0; i < 4; ++i)
            canonical +=
                (i ? " " : "") + std::to_string(i + 1) + ": " + std::to_string(read.field[i]);
        MessageFields again;
        CheckFields(ParseProgressText(Wide(canonical), again) &&
                    SameFields(read, again, ProgressFieldsUsed(read.field[0])));
    }
    if (ParseCommonDataText(text, read)) {
        const std::string canonical = "Kind: " + std::to_string(read.field[0]) +
                                      ", A: " + std::to_string(read.field[1]) +
                                      ", B: " + std::to_string(read.field[2]);
        MessageFields again;
        CheckFields(ParseCommonDataText(Wide(canonical), again) && SameFields(read, again));
        CheckFields(read.field[3] == 0);
    }
}

// The outer side of the installation's progress bar: every position lies
// on the bar.
struct Bar : EnterpriseInstaller::ProgressCallback {
    void OnProgress(unsigned percent, const std::u16string&) override {
        CheckFields(percent <= 100);
    }
};

struct Errors : ErrorHandler {
    int HandleError(const Common::Error& e) override {
        last = e.GetCode();
        return 1;
    }
    void SetCancelReason(const Common::Error& e) override { reason = e.GetCode(); }
    std::uint32_t last = 0;
    std::uint32_t reason = 0;
};

struct Messages : MessagesCallback {
    int OutOfDiskspace(const std::u16string&, Common::Error&) override { return 1; }
    int ShowMessageBox(const std::u16string&, unsigned) override { return 1; }
    int FilesInUse(const std::u16string&) override { return 1; }
    int ShowErrorMessage(const std::u16string&, unsigned) override { return 1; }
    int ShowError(const Common::Error&) override { return 1; }
    int RequireServices(const std::u16string&) override { return 1; }
    int ShowFatalError(const Common::Error&) override { return 1; }
    int NeedInteraction(const std::u16string&, const std::u16string&, std::uint32_t) override {
        return 1;
    }
};

}  // namespace fields

// Input: messages, one a line, each a kind byte (its low four bits: the
// message kind; its high four bits: flags) and the message's UTF-8 text.
// Kind 1 (an error) comes as a record whose field 1 is the number in the
// text's first characters and whose template is the rest. Every reply is
// one the installer gives (0, 1 or 2, or a collaborator's), no exception
// leaves the handler, every bar position lies in 0-100, an error record
// becomes the error family's code of its number, and every field text
// read writes back in the installer's form and reads the same.
inline void InstallerMessages(const std::uint8_t* data, std::size_t size) {
    using namespace fields;
    Bar bar;
    auto errors = std::make_shared<Errors>();
    auto progress = std::make_shared<TotalProgress>(&bar);
    ExternalUIHandler handler(errors, progress, std::make_shared<Messages>(),
                              std::make_shared<NullCancelHandler>(), nullptr);
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (int n = 0; n < 64 && start < input.size(); ++n) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const unsigned kindByte = static_cast<unsigned char>(line[0]);
        std::u16string text;
        Core::DecodeUtf8(text, line.data() + 1, line.size() - 1);
        CheckFieldForms(text);
        const UINT type = static_cast<UINT>(kindByte & 0x0F) << 24 | (kindByte >> 4);
        int reply = 0;
        if ((kindByte & 0x0F) == 1) {
            std::size_t digits = 0;
            int number = 0;
            while (digits < text.size() && digits < 5 && text[digits] >= u'0' &&
                   text[digits] <= u'9')
                number = number * 10 + (text[digits++] - u'0');
            const MSIHANDLE record = MsiCreateRecord(2);
            MsiRecordSetInteger(record, 1, number);
            MsiRecordSetStringW(record, 0, text.substr(digits).c_str());
            errors->last = 0;
            reply = handler.DispatchRecord(type, record);
            MsiCloseHandle(record);
            CheckFields(errors->last ==
                        (kMsiErrorFamily | (static_cast<std::uint32_t>(number) & 0xFFFFu)));
        } else {
            reply = handler.DispatchString(type, text);
        }
        CheckFields(reply >= 0 && reply <= 2);
    }
    progress->Finish();
}

}  // namespace fuzz
