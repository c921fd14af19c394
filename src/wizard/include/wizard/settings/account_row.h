// The account row of the logon account pages: a user name box with a
// Browse button that picks an account from the directory, and a password
// box below.
#pragma once

#include <cstdint>
#include <string>

#include "wizard/framework/control_events.h"
#include "wizard/widgets/packer.h"

namespace TolvInstaller {

// Turns the two edit boxes into one unit that a logon page can hold. The page reads and writes the
// texts through the row, and forwards focus and colour events to it with the control id unchanged;
// the row passes them on to its map of boxes, which picks the box by that id.
class PanelSelectUserAccount : public WTLWidgets::ObjectHorizontalPacker,
                               public ControlEventsHandler {
public:
    // These ids arrive in the edit events: a focus event with 503, for example, goes through
    // OnEditSetFocus to boxes_.SetFocus(503).
    static constexpr int kUserId = 502;
    static constexpr int kPasswordId = 503;
    static constexpr int kBrowseCommand = 16;
    static constexpr int kBrowseImage = 1997;

    static constexpr std::uint32_t kPasswordHint = 4209;
    static constexpr std::uint32_t kUserHint = 4216;
    static constexpr std::uint32_t kBrowseText = 4221;

    PanelSelectUserAccount(WTLWidgets::Object* parent, int indent);

    // The four text accessors go straight to the widgets and keep no copy, so a password set here
    // lives in the edit box.
    std::u16string GetUserName() const { return user_->GetText(); }
    std::u16string GetPassword() const { return password_->GetText(); }
    void SetUserName(const std::u16string& text) { user_->SetText(text); }
    void SetPassword(const std::u16string& text) { password_->SetText(text); }
    // The password box stays editable either way.
    void SetUserNameEditable(bool editable);

    bool HandleCommand(int id, int code) override;

    void OnControlsReset() override { boxes_.ResetAll(); }
    void OnEditSetFocus(int controlId) override { boxes_.SetFocus(controlId); }
    void OnEditKillFocus(int controlId) override { boxes_.KillFocus(controlId); }
    // Typing changes nothing in the row itself; the logon pages declare their own OnEditChange.
    void OnEditChange(int) override {}
    void OnEditCtlColor(int controlId, HDC dc) override { boxes_.CtlColor(controlId, dc); }

    WTLWidgets::HintEditBoxWidget* GetUserBox() const { return user_; }
    WTLWidgets::HintEditBoxWidget* GetPasswordBox() const { return password_; }
    WTLWidgets::Object* GetBrowseButton() const { return browse_; }

private:
    EditControlsMap boxes_;
    // Null until assigned, and the text accessors dereference user_ and password_ without a check.
    WTLWidgets::HintEditBoxWidget* user_ = nullptr;
    WTLWidgets::HintEditBoxWidget* password_ = nullptr;
    WTLWidgets::Object* browse_ = nullptr;
};

}  // namespace TolvInstaller
