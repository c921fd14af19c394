/*
 * Shows a level as a row of equal rounded bars. The constructor creates the bars once, as children
 * of the packer, and keeps pointers to them. Later SetLevel asks ColorOf for the colour of each
 * bar and hands it over, and a bar that is visible repaints itself.
 */
#include "wizard/framework/password_meter.h"

#include <algorithm>
#include <memory>

#include "wizard/widgets/images.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

namespace {
constexpr int kGap = 8;
constexpr int kBarHeight = 4;
constexpr int kCornerSize = 2;
}  // namespace

RoundedRectangleFiller::RoundedRectangleFiller(WTLWidgets::Object* parent, std::uint32_t color,
                                               int cornerSize)
    : Object(parent), cornerSize_(cornerSize), color_(color) {}

void RoundedRectangleFiller::SetColor(const std::uint32_t* color) {
    if (!color) return;
    color_ = *color;
    if (IsVisibleInTree()) Invalidate();
}

void RoundedRectangleFiller::Paint(Gdiplus::Graphics* graphics) {
    if (!IsVisibleInTree()) return;
    // The corners are those of a round-rectangle region whose ellipses are
    // cornerSize wide and high.
    Gdiplus::SolidBrush brush{Gdiplus::Color(color_)};
    // Half the corner size serves as the radius, never below 1: a size of 2 gives 1, and so would
    // 0.
    std::unique_ptr<Gdiplus::GraphicsPath> path(WTLWidgets::CreateRoundedRectPath(
        GetX(), GetY(), GetWidth(), GetHeight(), std::max(1, cornerSize_ / 2)));
    graphics->FillPath(&brush, path.get());
    PaintChildren(graphics);
}

PasswordComplexityMeter::PasswordComplexityMeter(WTLWidgets::PageObjectPacker* parent)
    : ObjectHorizontalPacker(parent) {
    const int bars = static_cast<int>(std::size(kColors)) - 1;
    const int gap = WTLWidgets::DpiScaler::Instance().ScaleX(kGap);
    // The gaps between bars and the parent's padding come off first, so the parent needs its width
    // before the meter is built.
    const int width = (parent->GetWidth() - (bars - 1) * gap - parent->GetPaddingLeft() -
                       parent->GetPaddingRight()) /
                      bars;
    for (int i = 0; i < bars; ++i) {
        auto* bar =
            new RoundedRectangleFiller(this, ColorOf(static_cast<std::size_t>(i)), kCornerSize);
        bar->SetWidth(width);
        bar->SetPreferredWidth(width);
        bar->SetHeight(kBarHeight);
        bar->SetPreferredHeight(kBarHeight);
        bar->Show();
        bars_.push_back(bar);
        AddSpacer(gap, 0, 0);
    }
}

PasswordComplexityMeter::~PasswordComplexityMeter() = default;

// Lit bars all share one colour, chosen by the level. At level 2 bars 0 to 2 take kColors[3] and
// later bars take the unlit kColors[0]; at level 0 the first bar is still lit, with kColors[1].
std::uint32_t PasswordComplexityMeter::ColorOf(std::size_t bar) const {
    return static_cast<int>(bar) <= level_ ? kColors[level_ + 1] : kColors[0];
}

void PasswordComplexityMeter::SetLevel(int level) {
    level = std::clamp(level, 0, kMaxLevel);
    if (level == level_) return;
    level_ = level;
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const std::uint32_t color = ColorOf(i);
        bars_[i]->SetColor(&color);
    }
}

}  // namespace TolvInstaller
