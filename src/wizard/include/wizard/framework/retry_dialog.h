// The question after a failed connection: the error's text, RETRY and a
// second button whose caption the caller gives, and under a "Show proxy
// settings" link a panel to switch the run's HTTP proxy on or off and edit
// its address, port, login and password. RETRY stores the panel's settings
// in the run's proxy object, so the next attempt uses them, and ends the
// dialog with 20; the second button ends it with 12, the window frame
// with 0. A port outside 1-65535 (the command line's rule) is refused: the
// box shows its error state and RETRY stays disabled until it is mended.
// The password stays in a masked box and is never logged.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "wizard/base_dialog.h"
#include "wizard/framework/control_events.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/edit_box.h"
#include "wizard/widgets/label.h"
#include "wizard/widgets/markup_static.h"

namespace TolvInstaller {

class LogicBase;

// Catalogue numbers of the dialog's texts.
enum RetryConnectionText : std::uint32_t {
    kShowProxySettingsText = 4000,
    kHideProxySettingsText = 4001,
    kUseProxyText = 4002,
    kProxyAddressText = 4003,
    kProxyPortText = 4004,
    kProxyLoginText = 4005,
    kProxyPasswordText = 4006,
    kProxyAddressHintText = 4007,
};

class RetryConnectionDialog : public BaseDialog<RetryConnectionDialog> {
public:
    using EditBoxes = std::map<std::uint16_t, WTLWidgets::HintEditBoxWidget*>;

    static constexpr int kRetryCommand = 20;
    static constexpr int kSecondCommand = 12;
    static constexpr int kToggleProxyCommand = 143;
    static constexpr int kUseProxyCommand = 144;
    static constexpr int kAddressId = 509;
    static constexpr int kPortId = 510;
    static constexpr int kLoginId = 516;
    static constexpr int kPasswordId = 517;

    // The title bar, margins, gaps and buttons have the installer's
    // message box look (InteractionDialog).
    static constexpr int kBoxHeight = 32;
    static constexpr int kCheckBoxHeight = 24;
    static constexpr float kTitleBarFontSize = 13;
    static constexpr float kBoxFontSize = 13;

    RetryConnectionDialog(WTLWidgets::Object* parentWidget, const std::u16string& title,
                          const std::u16string& text, const std::u16string& secondCaption,
                          std::shared_ptr<LogicBase> logic);
    ~RetryConnectionDialog() override;

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override;
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    bool HandleCommand(int id, int code) override;

    // Opens the proxy panel when it is closed and closes it when it is open.
    void ToggleProxySettings();

    const std::u16string& GetTitle() const { return title_; }
    const std::u16string& GetQuestion() const { return question_; }
    const EditBoxes& GetEditBoxes() const { return editBoxes_; }
    WTLWidgets::HintEditBoxWidget* GetEditBox(int controlId) const;
    WTLWidgets::ColorButton* GetRetryButton() const { return retry_; }
    WTLWidgets::ColorButton* GetSecondButton() const { return second_; }
    WTLWidgets::Button* GetProxyLink() const { return link_; }
    WTLWidgets::LabelledCheckBox* GetUseProxyCheckBox() const { return useProxy_; }
    WTLWidgets::ObjectVerticalPacker* GetProxyPanel() const { return panel_; }
    int GetProxyPanelHeight() const { return panelHeight_; }
    int GetCollapsedHeight() const { return collapsedHeight_; }
    // Whether the port box holds a port the proxy may use (1-65535).
    bool IsPortAccepted() const;
    // What storing the settings raised; the dialog then ended with 0.
    std::exception_ptr GetStoreFailure() const { return storeFailure_; }

private:
    WTLWidgets::HintEditBoxWidget* AddBox(WTLWidgets::ObjectVerticalPacker* panel,
                                          std::uint32_t label, int id, const std::u16string& hint,
                                          bool password, bool numeric, int width, int& height);
    void OnButtonDown(int x, int y);
    void EnableProxyBoxes();
    // Error state of the port box and RETRY's availability from the port.
    void CheckPort();
    void StoreSettings();
    void GrowBy(int amount);

    EditBoxes editBoxes_;
    EditControlsMap editControls_;
    WTLWidgets::HintEditBoxWidget* address_ = nullptr;
    WTLWidgets::HintEditBoxWidget* port_ = nullptr;
    WTLWidgets::HintEditBoxWidget* login_ = nullptr;
    WTLWidgets::HintEditBoxWidget* password_ = nullptr;
    WTLWidgets::ObjectCStaticEx* message_ = nullptr;
    int messageHeight_ = 0;
    int panelHeight_ = 0;
    int collapsedHeight_ = 0;
    WTLWidgets::ColorButton* retry_ = nullptr;
    WTLWidgets::ColorButton* second_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* content_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* panel_ = nullptr;
    WTLWidgets::Button* link_ = nullptr;
    WTLWidgets::LabelledCheckBox* useProxy_ = nullptr;
    std::shared_ptr<LogicBase> logic_;
    std::u16string title_;
    std::u16string question_;
    std::exception_ptr storeFailure_;
    HBRUSH fieldBrush_ = nullptr;
};

using RetryConnectionDialogPtr = std::shared_ptr<RetryConnectionDialog>;

// WM_USER + 13: build a retry-connection dialog from the installer logic
// and run it modally; the factory comes in WPARAM.
constexpr UINT kRunRetryDialogMessage = WM_USER + 13;

struct RetryDialogRequest {
    std::function<RetryConnectionDialogPtr(std::shared_ptr<LogicBase> logic)> factory;
    // Set on the user-interface thread when the factory, the run or the
    // storing of the settings raised.
    std::exception_ptr failure;
};

// The wizard window's handler of 1037: builds the dialog with the logic,
// centres it on the wizard and answers its result (0 when it was closed or
// the request failed; the failure is then kept in the request).
LRESULT RunRetryDialogRequest(HWND wizard, WPARAM wParam, std::shared_ptr<LogicBase> logic);
// The worker's side: sends the request and waits; rethrows a failure.
int AskRetryOnUserInterfaceThread(
    HWND wizard, std::function<RetryConnectionDialogPtr(std::shared_ptr<LogicBase>)> factory);

}  // namespace TolvInstaller
