#include "wizard/pages/error.h"

#include <memory>

#include "../framework/scale.h"
#include "core/messages.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using FrameworkDetail::X;
using FrameworkDetail::Y;

std::u16string MarkupLiteral(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        out += c;
        if (c == u'<') out += u'\u200B';
    }
    return out;
}

PageError::PageError(WTLWidgets::Object* parent) : WizardPage(parent) {
    SetWidth(X(kPageWidth));
    SetHeight(Y(kPageHeight));
    SetPadding(X(16), X(16), 0, 0);
    auto* buttons = new WindowButtons(this);
    buttons->Show();
    text_ = CreateRichText(this, kTextWidth, 1);
    AddSpacer(0, Y(16), 0);
    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->Show();
    auto* button =
        CreateButton(column, Common::GetMessageText(kViewLogText), kViewLogCommand, false);
    button->SetTextAlignment(Gdiplus::StringAlignmentNear);
    button->SetPreferredWidth(X(256 - 2 * 16));
    button->Show();
    viewLog_ = button;
}

void PageError::SetErrorText(const std::u16string& text) {
    // Server and installer texts are shown as they are: no tag in them
    // becomes a link or a format.
    const std::u16string literal = MarkupLiteral(text);
    const Gdiplus::Font* font = text_->GetFont();
    std::unique_ptr<Gdiplus::Font> own;
    if (!font) {
        own = std::make_unique<Gdiplus::Font>(text_->GetFontFamily().c_str(), text_->GetFontSize(),
                                              Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        font = own.get();
    }
    const int height = WTLWidgets::MeasureTextHeight(font, literal, X(kTextWidth));
    text_->SetHeight(height);
    text_->SetPreferredHeight(height);
    text_->SetText(literal);
    text_->Show();
}

}  // namespace TolvInstaller
