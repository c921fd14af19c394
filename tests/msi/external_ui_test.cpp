// The external UI handler: parsing of the installer's progress and
// common-data texts, the dispatch of each message kind to the
// collaborators, the replies, the cancel test and what becomes of a
// collaborator's exception.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/sync.h"
#include "core/text.h"
#include "msi/control/installation_control.h"
#include "winsys/msi.h"

namespace {

using namespace EnterpriseInstaller::Msi;

std::string U8(const std::u16string& s) {
    return Core::ConvertToUtf8(s);
}

TEST(MessageFields, ProgressTexts) {
    struct Case {
        const char16_t* text;
        bool ok;
        MessageFields fields;
    };
    const Case cases[] = {
        {u"1: 2 2: 1500", true, {{2, 1500, 0, 0}}},
        {u"1: 0 2: 3000 3: 1 4: 0", true, {{0, 3000, 1, 0}}},
        {u"1: 0 2: 3000 3: 0 4: 1", true, {{0, 3000, 0, 1}}},
        {u"1: 1 2: 25 3: 1", true, {{1, 25, 1, 0}}},
        // Field 3 ends an action info, field 2 a report: what follows is not read.
        {u"1: 1 2: 25 3: 1 4: junk", true, {{1, 25, 1, 0}}},
        {u"1: 2 2: 7 3: 9 4: 9", true, {{2, 7, 0, 0}}},
        {u"1: 3 2: 40 x", true, {{3, 40, 0, 0}}},
        {u"1: 0 2: 12", true, {{0, 12, 0, 0}}},  // the end of the text ends it
        {u"1: 2 2: abc", true, {{2, 0, 0, 0}}},  // no number: 0
        {u"1: 2 2: -5", true, {{2, -5, 0, 0}}},
        {u"1: 2 2: 99999999999", true, {{2, 2147483647, 0, 0}}},
        {u"", false, {}},
        {u"1: 12 2: 5", false, {}},  // field 1 is one digit
        {u"1: x 2: 5", false, {}},
        {u"5: 1", false, {}},  // no field 5
        {u"0: 1", false, {}},
        {u"1:2 2: 5", false, {}},  // not the installer's form
        {u"1: 0 2: 5 9: 1", false, {}},
    };
    for (const Case& c : cases) {
        MessageFields f;
        EXPECT_EQ(ParseProgressText(c.text, f), c.ok) << U8(c.text);
        if (!c.ok) continue;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f.field[i], c.fields.field[i]) << U8(c.text) << i;
    }
}

TEST(MessageFields, CommonDataTexts) {
    struct Case {
        const char16_t* text;
        bool ok;
        MessageFields fields;
    };
    const Case cases[] = {
        {u"1: 0 2: 1033 3: 1252", true, {{0, 1033, 1252, 0}}},
        {u"1: 2 2: 0", true, {{2, 0, 0, 0}}},
        {u"1: 2 2: 1", true, {{2, 1, 0, 0}}},
        {u"1: 1 2: Setup caption", false, {}},           // a caption's field 2 is text
        {u"1: 0 2: 1 3: 2 4: 3", true, {{0, 1, 2, 0}}},  // three fields: field 3 ends it
        {u"1: 0 4: 3", false, {}},
        // The comma form: the number after ": " fills the next field.
        {u"Kind: 0, Language: 1049, Codepage: 1251", true, {{0, 1049, 1251, 0}}},
        {u"Kind: 2, Show: 1", true, {{2, 1, 0, 0}}},
        // Items after the third are not read: the record has three fields.
        {u"a: 0, b: 1033, c: 1252, d: 7, e: 8, f: 9", true, {{0, 1033, 1252, 0}}},
        {u"a: 0, b: 1033, c: 1252, no colon here", true, {{0, 1033, 1252, 0}}},
        {u"a: 0, without", false, {}},
        {u"a: 0, b: ", false, {}},  // ": " with nothing after it
        {u"", false, {}},
    };
    for (const Case& c : cases) {
        MessageFields f;
        EXPECT_EQ(ParseCommonDataText(c.text, f), c.ok) << U8(c.text);
        if (!c.ok) continue;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f.field[i], c.fields.field[i]) << U8(c.text) << i;
    }
}

// Every collaborator call as one line.
struct Calls {
    std::vector<std::string> lines;
    void Add(const std::string& line) { lines.push_back(line); }
};

struct Progress : ProgressHandler {
    explicit Progress(Calls* c) : calls(c) {}
    void OnProgressReset(std::uint32_t total, bool forward) override {
        calls->Add("reset " + std::to_string(total) + (forward ? " forward" : " backward"));
    }
    void OnProgressReport(std::uint32_t ticks) override {
        calls->Add("report " + std::to_string(ticks));
    }
    void OnProgressActionInfo(std::uint32_t ticks) override {
        calls->Add("info " + std::to_string(ticks));
    }
    void OnProgressActionTick() override { calls->Add("tick"); }
    void OnActionStart(const std::u16string& text) override { calls->Add("start " + U8(text)); }
    void OnActionData(const std::u16string& text) override { calls->Add("data " + U8(text)); }
    Calls* calls;
};

struct Errors : ErrorHandler {
    explicit Errors(Calls* c) : calls(c) {}
    int HandleError(const Common::Error& e) override {
        if (throwOnError) throw std::runtime_error("collaborator failed");
        errors.push_back(e);
        calls->Add("error " + std::to_string(e.GetCode()));
        return reply;
    }
    void SetCancelReason(const Common::Error& e) override {
        reasons.push_back(e);
        calls->Add("reason " + std::to_string(e.GetCode()));
    }
    Calls* calls;
    int reply = 1;
    bool throwOnError = false;
    std::vector<Common::Error> errors;
    std::vector<Common::Error> reasons;
};

struct Messages : MessagesCallback {
    explicit Messages(Calls* c) : calls(c) {}
    int OutOfDiskspace(const std::u16string& text, Common::Error& reason) override {
        calls->Add("disk " + U8(text));
        reason = diskReason;
        return diskReply;
    }
    int ShowMessageBox(const std::u16string& text, unsigned style) override {
        calls->Add("box " + U8(text) + " " + std::to_string(style));
        return 6;
    }
    int FilesInUse(const std::u16string& text) override {
        calls->Add("files " + U8(text));
        return 4;
    }
    int ShowErrorMessage(const std::u16string& text, unsigned flags) override {
        calls->Add("message " + U8(text) + " " + std::to_string(flags));
        return 1;
    }
    int ShowError(const Common::Error& e) override {
        calls->Add("show " + std::to_string(e.GetCode()));
        return 1;
    }
    int RequireServices(const std::u16string& text) override {
        calls->Add("services " + U8(text));
        return 7;
    }
    int ShowFatalError(const Common::Error&) override { return 1; }
    int NeedInteraction(const std::u16string&, const std::u16string&, std::uint32_t) override {
        return 1;
    }
    Calls* calls;
    int diskReply = 1;
    Common::Error diskReason;
};

struct Cancel : CancelHandler {
    explicit Cancel(Calls* c) : calls(c) {}
    void EnableCancel(bool show) override { calls->Add(show ? "cancel shown" : "cancel hidden"); }
    Calls* calls;
};

class ExternalUI : public ::testing::Test {
protected:
    ExternalUI()
        : errors(std::make_shared<Errors>(&calls)),
          messages(std::make_shared<Messages>(&calls)),
          handler(errors, std::make_shared<Progress>(&calls), messages,
                  std::make_shared<Cancel>(&calls), &cancel) {}

    int Send(UINT type, const char16_t* text) { return handler.DispatchString(type, text); }
    std::vector<std::string> Take() {
        std::vector<std::string> lines;
        lines.swap(calls.lines);
        return lines;
    }

    Calls calls;
    Common::Event cancel{false, false};
    std::shared_ptr<Errors> errors;
    std::shared_ptr<Messages> messages;
    ExternalUIHandler handler;
};

TEST_F(ExternalUI, DispatchesEachKindWithItsReply) {
    struct Case {
        UINT type;
        const char16_t* text;
        int reply;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 1500", 1, {"report 1500"}},
        {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 3000 3: 1 4: 0", 1, {"reset 3000 backward"}},
        {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 3000 3: 0 4: 1", 1, {"reset 3000 forward"}},
        {INSTALLMESSAGE_PROGRESS, u"1: 3 2: 100", 0, {}},
        {INSTALLMESSAGE_PROGRESS, u"1: 7 2: 100", 1, {}},
        {INSTALLMESSAGE_PROGRESS, u"garbage", 1, {}},
        {INSTALLMESSAGE_ACTIONSTART,
         u"Action 10:00:00: InstallFiles.",
         1,
         {"start Action 10:00:00: InstallFiles."}},
        {INSTALLMESSAGE_ACTIONDATA, u"File: a.txt", 1, {"data File: a.txt"}},
        {INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 0", 1, {"cancel hidden"}},
        {INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 1", 1, {"cancel shown"}},
        {INSTALLMESSAGE_COMMONDATA, u"1: 0 2: 1033 3: 1252", 1, {}},
        {INSTALLMESSAGE_COMMONDATA, u"1: 1 2: Caption", 1, {}},
        {INSTALLMESSAGE_WARNING | 0x31, u"Careful", 6, {"box Careful 49"}},
        {INSTALLMESSAGE_FATALEXIT | 0x10, u"Fatal", 6, {"box Fatal 16"}},
        {INSTALLMESSAGE_USER, u"user", 0, {}},
        {INSTALLMESSAGE_FILESINUSE, u"in use", 0, {}},
        {INSTALLMESSAGE_RESOLVESOURCE, u"source", 0, {}},
        {INSTALLMESSAGE_ERROR, u"errors come as records", 0, {}},
        {INSTALLMESSAGE_INITIALIZE, u"", 1, {}},
        {INSTALLMESSAGE_TERMINATE, u"", 1, {}},
        {INSTALLMESSAGE_SHOWDIALOG, u"", 1, {}},
        {0x0F000000, u"performance", 0, {}},
        // Information: the custom actions' markers, or nobody.
        {INSTALLMESSAGE_INFO, u"Property(S): X = 1", 1, {}},
        {INSTALLMESSAGE_INFO,
         u"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} Stop the service",
         1,
         {"message Stop the service 0"}},
        {INSTALLMESSAGE_INFO,
         u"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use app.exe",
         4,
         {"files app.exe"}},
        {INSTALLMESSAGE_INFO,
         u"{217F68A8-0F2D-4a96-885C-61033103000C} require services Spooler",
         7,
         {"services Spooler"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send(c.type, c.text), c.reply) << std::hex << c.type << " " << U8(c.text);
        EXPECT_EQ(Take(), c.calls) << std::hex << c.type << " " << U8(c.text);
    }
    EXPECT_EQ(handler.DispatchString(INSTALLMESSAGE_INFO, u""), 1);
}

TEST_F(ExternalUI, ActionInfoTurnsActionDataIntoTicksUntilTheNextActionStart) {
    Send(INSTALLMESSAGE_ACTIONDATA, u"before");
    EXPECT_EQ(Send(INSTALLMESSAGE_PROGRESS, u"1: 1 2: 25 3: 1"), 1);
    Send(INSTALLMESSAGE_ACTIONDATA, u"ticks");
    Send(INSTALLMESSAGE_ACTIONDATA, u"ticks");
    Send(INSTALLMESSAGE_ACTIONSTART, u"Next");
    Send(INSTALLMESSAGE_ACTIONDATA, u"after");
    Send(INSTALLMESSAGE_PROGRESS, u"1: 1 2: 25 3: 1");
    EXPECT_EQ(Send(INSTALLMESSAGE_PROGRESS, u"1: 1 2: 25 3: 0"), 1);  // clears again
    Send(INSTALLMESSAGE_ACTIONDATA, u"plain");
    EXPECT_EQ(Take(),
              (std::vector<std::string>{"data before", "info 25", "tick", "tick", "start Next",
                                        "data after", "info 25", "data plain"}));
}

// A cancel answers the next action or progress message with IDCANCEL and
// keeps it from the progress; the message after it is handled again, and
// errors and information are never answered by the cancel test.
TEST_F(ExternalUI, CancelAnswersOneProgressMessage) {
    cancel.Set();
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, u"plain information"), 1);
    MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetInteger(record, 1, 1722);
    EXPECT_EQ(handler.DispatchRecord(INSTALLMESSAGE_ERROR, record), 1);
    MsiCloseHandle(record);
    Take();

    const std::pair<UINT, const char16_t*> messages[] = {
        {INSTALLMESSAGE_ACTIONSTART, u"InstallFiles"},
        {INSTALLMESSAGE_ACTIONDATA, u"File: a"},
        {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 10"},
        {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 10 3: 0 4: 0"},
        {INSTALLMESSAGE_PROGRESS, u"1: 1 2: 10 3: 1"},
    };
    for (const auto& [type, text] : messages) {
        cancel.Set();
        EXPECT_EQ(Send(type, text), 2) << U8(text);
        EXPECT_TRUE(Take().empty()) << U8(text);
        EXPECT_EQ(Send(type, text), 1) << U8(text);
        EXPECT_EQ(Take().size(), 1u) << U8(text);
    }
}

TEST_F(ExternalUI, ErrorRecordBecomesAnInstallerError) {
    MSIHANDLE record = MsiCreateRecord(2);
    MsiRecordSetStringW(record, 0, u"Error [1]. Fatal error during installation: [2]");
    MsiRecordSetInteger(record, 1, 1603);
    MsiRecordSetStringW(record, 2, u"details");
    errors->reply = 5;
    EXPECT_EQ(handler.DispatchRecord(INSTALLMESSAGE_ERROR | 0x35, record), 5);
    ASSERT_EQ(errors->errors.size(), 1u);
    const Common::Error& e = errors->errors[0];
    EXPECT_EQ(e.GetCode(), 0x02FD0000u + 1603u);
    EXPECT_EQ(U8(e.GetText()), "Error 1603. Fatal error during installation: details");
    EXPECT_EQ(e.GetNumber("messageFlags"), 0x35u);
    // Only errors come through the record callback.
    EXPECT_EQ(handler.DispatchRecord(INSTALLMESSAGE_WARNING, record), 0);
    EXPECT_EQ(errors->errors.size(), 1u);
    MsiCloseHandle(record);
}

// A long record text needs a second, larger buffer.
TEST_F(ExternalUI, LongErrorTextIsWhole) {
    const std::u16string text(1000, u'x');
    MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, (text + u" [1]").c_str());
    MsiRecordSetInteger(record, 1, 2350);
    handler.DispatchRecord(INSTALLMESSAGE_ERROR, record);
    MsiCloseHandle(record);
    ASSERT_EQ(errors->errors.size(), 1u);
    EXPECT_EQ(errors->errors[0].GetText(), text + u" 2350");
}

TEST_F(ExternalUI, OutOfDiskSpaceHandsAFilledReasonOnWhenCancelling) {
    struct Case {
        int reply;
        std::uint32_t reasonCode;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {2, 0x00627585, {"disk Disk full", "reason 6452613"}},
        {2, 0, {"disk Disk full"}},  // nothing filled: no reason
        {1, 0x00627585, {"disk Disk full"}},
    };
    for (const Case& c : cases) {
        messages->diskReply = c.reply;
        messages->diskReason =
            c.reasonCode ? Common::Error::ErrorWithTextFromLocation(
                               Common::MakeErrorLocation("test", "test", 1), c.reasonCode, u"full")
                         : Common::Error();
        EXPECT_EQ(Send(INSTALLMESSAGE_OUTOFDISKSPACE, u"Disk full"), c.reply);
        EXPECT_EQ(Take(), c.calls);
    }
}

// A collaborator's exception never reaches the installer: it becomes the
// cancel reason and the installation is cancelled.
TEST_F(ExternalUI, CollaboratorExceptionBecomesTheCancelReason) {
    errors->throwOnError = true;
    MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetInteger(record, 1, 1603);
    EXPECT_EQ(handler.DispatchRecord(INSTALLMESSAGE_ERROR, record), 2);
    MsiCloseHandle(record);
    ASSERT_EQ(errors->reasons.size(), 1u);
    EXPECT_EQ(errors->reasons[0].GetCode(), 0x00624E20u);  // "An internal error."

    // A marked error whose payload does not decode: the decoder's error.
    errors->throwOnError = false;
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, u"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error %%%"), 2);
    ASSERT_EQ(errors->reasons.size(), 2u);
    EXPECT_NE(errors->reasons[1].GetCode(), 0u);
    EXPECT_NE(errors->reasons[1].GetCode(), 0x00624E20u);
}

// The handler is the process's one while it lives: both callbacks are
// registered at construction and removed at destruction.
TEST(ExternalUIRegistration, RegistersBothCallbacksForItsLifetime) {
    Calls calls;
    Common::Event cancel(false, false);
    {
        ExternalUIHandler handler(
            std::make_shared<Errors>(&calls), std::make_shared<Progress>(&calls),
            std::make_shared<Messages>(&calls), std::make_shared<Cancel>(&calls), &cancel);
        INSTALLUI_HANDLERW previous = MsiSetExternalUIW(nullptr, 0, nullptr);
        ASSERT_NE(previous, nullptr);
        INSTALLUI_HANDLER_RECORD previousRecord = nullptr;
        MsiSetExternalUIRecord(nullptr, 0, nullptr, &previousRecord);
        ASSERT_NE(previousRecord, nullptr);
        // The registered callbacks lead to this handler.
        EXPECT_EQ(previous(&handler, INSTALLMESSAGE_PROGRESS, u"1: 2 2: 5"), 1);
        EXPECT_EQ(previous(&handler, INSTALLMESSAGE_INFO, nullptr), 0);
        MSIHANDLE record = MsiCreateRecord(1);
        MsiRecordSetInteger(record, 1, 1603);
        EXPECT_EQ(previousRecord(&handler, INSTALLMESSAGE_ERROR, record), 1);
        MsiCloseHandle(record);
        EXPECT_EQ(calls.lines, (std::vector<std::string>{"report 5", "error 50136643"}));
        MsiSetExternalUIW(previous, kStringMessageFilter, &handler);
        MsiSetExternalUIRecord(previousRecord, kRecordMessageFilter, &handler, nullptr);
    }
    EXPECT_EQ(MsiSetExternalUIW(nullptr, 0, nullptr), nullptr);
    INSTALLUI_HANDLER_RECORD previousRecord = nullptr;
    MsiSetExternalUIRecord(nullptr, 0, nullptr, &previousRecord);
    EXPECT_EQ(previousRecord, nullptr);
}

}  // namespace
