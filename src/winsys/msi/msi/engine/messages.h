// The messages of an installation: records sent to the external UI
// handlers in Windows Installer's order and forms, and the verbose log.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "msi/engine/ui_state.h"
#include "winsys/msi.h"

namespace winsys::msi::engine {

// The text of a Windows Installer error number ("Error [1]. ..."), empty
// when the engine does not know it.
std::u16string ErrorTemplate(UINT number);

// The verbose log of one installation and the installations it nests.
// Every line passes through Mask: the values of hidden properties never
// reach the file.
class InstallLog {
public:
    explicit InstallLog(const LogSettings& settings);
    InstallLog(const InstallLog&) = delete;
    InstallLog& operator=(const InstallLog&) = delete;
    ~InstallLog();

    bool Wants(DWORD modeBit) const { return file_ && (mode_ & modeBit); }
    void Line(const std::u16string& text);
    // Adds values that must not appear in the log.
    void Hide(const std::u16string& value);

private:
    std::string Mask(std::string line) const;
    std::FILE* file_ = nullptr;
    DWORD mode_ = 0;
    std::set<std::string> hidden_;
};

// A field of a message record: text or integer.
struct Field {
    Field(int v) : isInt(true), integer(v) {}
    Field(const std::u16string& v) : text(v) {}
    Field(const char16_t* v) : text(v) {}
    bool isInt = false;
    int integer = 0;
    std::u16string text;
};

// Sends messages to the handlers registered when the installation began.
class Messenger {
public:
    Messenger(const UiHandlers& handlers, InstallLog& log) : ui_(handlers), log_(log) {}

    // The reply of the handlers (0 when none took the message).
    int Send(INSTALLMESSAGE type, const std::u16string& templ, const std::vector<Field>& fields);
    int Progress(std::vector<int> fields);
    InstallLog& Log() { return log_; }

private:
    UiHandlers ui_;
    InstallLog& log_;
};

}  // namespace winsys::msi::engine
