#include "wizard/settings/delimiter.h"

#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

Delimiter::Delimiter(WTLWidgets::Object* parent) : Object(parent) {
    const auto& dpi = WTLWidgets::DpiScaler::Instance();
    SetWidth(dpi.ScaleX(kWidth));
    SetHeight(dpi.ScaleY(kHeight));
    SetPreferredWidth(dpi.ScaleX(kWidth));
    SetPreferredHeight(dpi.ScaleY(kHeight));
    ResetLineColor();
}

void Delimiter::ResetLineColor() {
    SetBackgroundColor(GetBrandingColor("DelimiterColor"));
}

}  // namespace TolvInstaller
