// The strength indicator under a password box: a row of three thin rounded
// bars whose colours show a level from 0 (weak: the first bar red) to 2
// (strong: all three green). It draws the level it is given.
#pragma once

#include <cstdint>
#include <vector>

#include "wizard/widgets/packer.h"

namespace TolvInstaller {

// A bar: its rectangle filled with rounded corners in one colour.
class RoundedRectangleFiller : public WTLWidgets::Object {
public:
    RoundedRectangleFiller(WTLWidgets::Object* parent, std::uint32_t color, int cornerSize);
    void Paint(Gdiplus::Graphics* graphics) override;
    // Stores the colour and redraws the bar when it is visible.
    virtual void SetColor(const std::uint32_t* color);
    std::uint32_t GetColor() const { return color_; }

private:
    int cornerSize_;
    std::uint32_t color_;
};

class PasswordComplexityMeter : public WTLWidgets::ObjectHorizontalPacker {
public:
    // Unlit, then levels 0, 1 and 2.
    static constexpr std::uint32_t kColors[4] = {0x192668C5, 0xFFD92C33, 0xFFFFA310, 0xFF9BC225};
    static constexpr int kMaxLevel = 2;

    // Builds the bars for the parent's current width; later changes of that
    // width leave them as they are.
    explicit PasswordComplexityMeter(WTLWidgets::PageObjectPacker* parent);
    ~PasswordComplexityMeter() override;

    // Recolours the bars; an unchanged level does nothing. Levels outside
    // 0..2 are taken as the nearest of them.
    void SetLevel(int level);
    int GetLevel() const { return level_; }
    const std::vector<RoundedRectangleFiller*>& GetBars() const { return bars_; }

private:
    std::uint32_t ColorOf(std::size_t bar) const;

    std::vector<RoundedRectangleFiller*> bars_;
    int level_ = 0;
};

}  // namespace TolvInstaller
