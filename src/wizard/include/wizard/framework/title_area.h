// The window chrome of the frameless wizard: the title row (the brand
// corner or, after an error, the error title beside the page host), the
// minimize and close buttons of a page header, and the shade, a layered
// window 5 pixels larger on every side that draws the wizard's shadow.
#pragma once

#include "wizard/widgets/packer.h"
#include "wizard/widgets/scroll_area.h"

namespace TolvInstaller {

class TitleArea : public WTLWidgets::ObjectHorizontalPacker {
public:
    static constexpr std::uint32_t kErrorTitleText = 4561;  // "An error occurred"

    explicit TitleArea(WTLWidgets::Object* parent);
    void OnLanguageChanged() override;
    void ShowErrorTitle();
    void ShowCorner();
    WTLWidgets::ObjectHorizontalPacker* GetCornerHolder() const { return cornerHolder_; }
    WTLWidgets::Object* GetErrorTitle() const { return errorTitle_; }

private:
    void SetErrorText();

    WTLWidgets::ObjectHorizontalPacker* cornerHolder_ = nullptr;
    WTLWidgets::Object* errorTitle_ = nullptr;
};

// Minimize (command 2) and close (command 1), pushed to the right of
// their row; enabling the row enables or disables the close button only.
class WindowButtons : public WTLWidgets::ObjectHorizontalPacker {
public:
    static constexpr int kMinimizeCommand = 2;
    static constexpr int kCloseCommand = 1;

    explicit WindowButtons(WTLWidgets::Object* parent);
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    WTLWidgets::Object* GetCloseButton() const { return closeButton_; }
    WTLWidgets::Object* GetMinimizeButton() const { return minimizeButton_; }

private:
    WTLWidgets::Object* minimizeButton_ = nullptr;
    WTLWidgets::Object* closeButton_ = nullptr;
};

// The scroll area of the long pages: a thin solid thumb 4 wide, 4 in from
// the right edge; when the content needs it, the children make room for it.
class SolidBarScrollArea : public WTLWidgets::ScrollArea {
public:
    static constexpr std::uint32_t kThumbColor = 0x8000204D;

    explicit SolidBarScrollArea(WTLWidgets::Object* parent) : ScrollArea(parent, 16) {}
    // The width less the bar and its margin.
    int GetPreferredWidth() override;
    void OnShown() override;
    void PaintScrollBar(Gdiplus::Graphics* graphics) override;
    // The bar's column from the thumb's top to 4 below its end.
    bool IsOnThumb(int x, int y) override;
};

// The wizard's drop shadow. The window is made on the first Update after
// the owner is set and destroyed with this object.
class ShadeWindow {
public:
    static constexpr int kSize = 5;
    static constexpr const char16_t* kClassName = u"TOLVInstallerHWNDShade";

    ShadeWindow() = default;
    ShadeWindow(const ShadeWindow&) = delete;
    ShadeWindow& operator=(const ShadeWindow&) = delete;
    ~ShadeWindow();

    void SetOwner(HWND owner) { owner_ = owner; }
    // Follows the owner's rectangle; `force` puts it there and shows it
    // even when that is unchanged. Its pixels are painted for each new size.
    void Update(bool force);
    HWND GetWindow() const { return shade_; }

private:
    HWND owner_ = nullptr;
    HWND shade_ = nullptr;
    SIZE painted_{0, 0};
};

}  // namespace TolvInstaller
