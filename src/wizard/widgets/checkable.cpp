#include "wizard/widgets/checkable.h"

#include <algorithm>

namespace WTLWidgets {

CheckableWidget::CheckableWidget(Object* parent, int commandId, int width, int height)
    : Object(parent) {
    SetCommandId(commandId);
    SetFocusMode(1);
    SetWidth(width);
    SetPreferredWidth(width);
    SetHeight(height);
    SetPreferredHeight(height);
    SetButtonMode(kButtonRect);
    Show();
}

Gdiplus::Image* CheckableWidget::FindImage(std::uint32_t state) const {
    const auto& images = checked_ ? checkedImages_ : unchecked_;
    auto it = images.find(state);
    return it == images.end() ? nullptr : it->second;
}

void CheckableWidget::SetChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    Invalidate();
}

namespace {

void StoreImages(std::map<std::uint32_t, Gdiplus::Image*>& images, int normalId, int hoverId,
                 int pressedId, int disabledId) {
    ImageCache& cache = ImageCache::Instance();
    images[kImageNormal] = cache.GetPngImage(normalId);
    images[kImageHover] = cache.GetPngImage(hoverId);
    images[kImagePressed] = cache.GetPngImage(pressedId);
    images[kImageDisabled] = cache.GetPngImage(disabledId);
}

}  // namespace

void CheckableWidget::SetUncheckedImages(int normalId, int hoverId, int pressedId, int disabledId) {
    StoreImages(unchecked_, normalId, hoverId, pressedId, disabledId);
}

void CheckableWidget::SetCheckedImages(int normalId, int hoverId, int pressedId, int disabledId) {
    StoreImages(checkedImages_, normalId, hoverId, pressedId, disabledId);
}

int CheckBox::OnMouseDown(int x, int y, WPARAM keys) {
    if (!IsEnabled()) return 0;
    if (keys == 0) {
        SetChecked(!IsChecked());
        if (GetCommandId() != 0) OnCommand(GetCommandId(), 0);
    }
    return CheckableWidget::OnMouseDown(x, y, keys);
}

void CheckBox::FireCommand() {
    SetChecked(!IsChecked());
    if (GetCommandId() != 0) OnCommand(GetCommandId(), 0);
    Invalidate();
}

void RadioButtonGroup::Select(RadioButton* button) {
    if (button && !button->IsChecked()) button->SetChecked(true);
    // A copy: unchecking a member may run code that changes the group.
    const std::set<RadioButton*> members = members_;
    for (RadioButton* member : members)
        if (member != button) member->SetChecked(false);
}

RadioButton::RadioButton(Object* parent, int commandId, int width, int height,
                         std::shared_ptr<RadioButtonGroup> group)
    : CheckableWidget(parent, commandId, width, height), group_(std::move(group)) {
    if (group_) group_->Add(this);
}

RadioButton::~RadioButton() {
    if (group_) group_->Remove(this);
}

void RadioButton::SelectSelf() {
    SetChecked(true);
    if (group_) group_->Select(this);
    OnCommand(GetCommandId(), 0);
}

int RadioButton::OnMouseDown(int x, int y, WPARAM keys) {
    if (keys == 0 && !IsChecked() && IsEnabled()) SelectSelf();
    return CheckableWidget::OnMouseDown(x, y, keys);
}

void RadioButton::FireCommand() {
    if (!IsChecked()) SelectSelf();
}

LabelledCheckableWidget::LabelledCheckableWidget(Object* parent, const std::u16string& text,
                                                 const std::u16string& description, int commandId,
                                                 int, int gap)
    : ObjectHorizontalPacker(parent), gap_(gap) {
    boxPacker_ = new ObjectVerticalPacker(this);
    boxPacker_->Show();
    boxPacker_->SetPadding(0, 0, 3, 0);
    AddSpacer(gap, 0, 0);
    auto* texts = new ObjectVerticalPacker(this);
    label_ = new Label(texts, text);
    label_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    label_->SetCommandId(commandId);
    label_->SetButtonMode(kButtonText);
    description_ = new Label(texts, description);
    description_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    texts->Show();
    Show();
}

void LabelledCheckableWidget::SetChecked(bool checked) {
    if (box_) box_->SetChecked(checked);
}

void LabelledCheckableWidget::SetUncheckedImages(int normalId, int hoverId, int pressedId,
                                                 int disabledId) {
    if (box_) box_->SetUncheckedImages(normalId, hoverId, pressedId, disabledId);
}

void LabelledCheckableWidget::SetCheckedImages(int normalId, int hoverId, int pressedId,
                                               int disabledId) {
    if (box_) box_->SetCheckedImages(normalId, hoverId, pressedId, disabledId);
}

int LabelledCheckableWidget::GetCommandId() const {
    return box_ ? box_->GetCommandId() : 0;
}

void LabelledCheckableWidget::SetEnabled(bool enabled) {
    label_->SetEnabled(enabled);
    description_->SetEnabled(enabled);
    ObjectHorizontalPacker::SetEnabled(enabled);
}

int LabelledCheckableWidget::GetPreferredHeight(int width) {
    if (GetFixedPreferredHeight() != -1) return GetFixedPreferredHeight();
    if (cachedPreferredHeight_ != -1) return cachedPreferredHeight_;
    const int boxWidth = box_ ? box_->GetWidth() : 0;
    const int boxHeight = box_ ? box_->GetHeight() : 0;
    const int textHeight =
        MeasureTextHeight(label_->GetFont(), label_->GetText(),
                          width - gap_ - boxWidth - GetPaddingLeft() - GetPaddingRight());
    cachedPreferredHeight_ = GetPaddingTop() + GetPaddingBottom() + std::max(textHeight, boxHeight);
    return cachedPreferredHeight_;
}

void LabelledCheckableWidget::SetWidth(int width) {
    const int textWidth = width - gap_ - (box_ ? box_->GetWidth() : 0);
    label_->SetWidth(textWidth);
    label_->SetPreferredWidth(textWidth);
    ObjectHorizontalPacker::SetWidth(width);
}

int LabelledCheckableWidget::OnMouseDown(int x, int y, WPARAM keys) {
    if (!IsVisibleInTree() || !IsEnabled()) return 0;
    if (label_->HitTest(x, y)) {
        OnLabelClicked();
        OnCommand(label_->GetCommandId(), 0);
    }
    return ObjectHorizontalPacker::OnMouseDown(x, y, keys);
}

int LabelledCheckableWidget::GetContentWidth() {
    if (GetWidth() != 0) return GetWidth();
    return (box_ ? box_->GetWidth() : 0) + label_->GetPreferredWidth() + gap_;
}

LabelledCheckBox::LabelledCheckBox(Object* parent, const std::u16string& text,
                                   const std::u16string& description, int commandId, int boxSize,
                                   int gap)
    : LabelledCheckableWidget(parent, text, description, commandId, boxSize, gap) {
    box_ = new CheckBox(boxPacker_, commandId, boxSize, boxSize);
    box_->Show();
}

void LabelledCheckBox::OnLabelClicked() {
    box_->SetFocused(true);
    box_->SetChecked(!box_->IsChecked());
}

LabelledRadioButton::LabelledRadioButton(Object* parent, const std::u16string& text,
                                         const std::u16string& description, int commandId,
                                         int boxSize, std::shared_ptr<RadioButtonGroup> group,
                                         int gap)
    : LabelledCheckableWidget(parent, text, description, commandId, boxSize, gap),
      group_(std::move(group)) {
    radio_ = new RadioButton(boxPacker_, commandId, boxSize, boxSize, group_);
    box_ = radio_;
    box_->Show();
}

void LabelledRadioButton::OnLabelClicked() {
    if (group_) group_->Select(radio_);
}

void LabelledRadioButton::Select() {
    if (!radio_->IsChecked() && group_) group_->Select(radio_);
}

}  // namespace WTLWidgets
