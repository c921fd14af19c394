// Check boxes and radio buttons: image widgets whose look is one set of
// four state images for the unchecked and one for the checked state. Radio
// buttons share a group that keeps one member checked. The labelled forms
// put the box in a row with a text and a description, and a click on the
// text counts as a click on the box.
#pragma once

#include <memory>
#include <set>

#include "wizard/widgets/label.h"

namespace WTLWidgets {

class CheckableWidget : public Object {
public:
    CheckableWidget(Object* parent, int commandId, int width, int height);
    Gdiplus::Image* FindImage(std::uint32_t state) const override;
    bool IsChecked() const { return checked_; }
    void SetChecked(bool checked);
    void SetUncheckedImages(int normalId, int hoverId, int pressedId, int disabledId);
    void SetCheckedImages(int normalId, int hoverId, int pressedId, int disabledId);

private:
    bool checked_ = false;
    std::map<std::uint32_t, Gdiplus::Image*> unchecked_;
    std::map<std::uint32_t, Gdiplus::Image*> checkedImages_;
};

class CheckBox : public CheckableWidget {
public:
    CheckBox(Object* parent, int commandId, int width, int height)
        : CheckableWidget(parent, commandId, width, height) {}
    int OnMouseDown(int x, int y, WPARAM keys) override;
    void FireCommand() override;
};

class RadioButton;

// The radio buttons of one group, ordered by address. A button joins when
// it is made and leaves when it is destroyed.
class RadioButtonGroup {
public:
    // Checks the button when it is not checked, then unchecks every other
    // member.
    void Select(RadioButton* button);
    void Add(RadioButton* button) { members_.insert(button); }
    void Remove(RadioButton* button) { members_.erase(button); }
    const std::set<RadioButton*>& Members() const { return members_; }

private:
    std::set<RadioButton*> members_;
};

class RadioButton : public CheckableWidget {
public:
    RadioButton(Object* parent, int commandId, int width, int height,
                std::shared_ptr<RadioButtonGroup> group);
    ~RadioButton() override;
    int OnMouseDown(int x, int y, WPARAM keys) override;
    void FireCommand() override;
    const std::shared_ptr<RadioButtonGroup>& GetGroup() const { return group_; }

private:
    void SelectSelf();
    std::shared_ptr<RadioButtonGroup> group_;
};

class LabelledCheckableWidget : public ObjectHorizontalPacker {
public:
    LabelledCheckableWidget(Object* parent, const std::u16string& text,
                            const std::u16string& description, int commandId, int boxSize, int gap);
    bool IsChecked() const { return box_ && box_->IsChecked(); }
    void SetChecked(bool checked);
    void SetUncheckedImages(int normalId, int hoverId, int pressedId, int disabledId);
    void SetCheckedImages(int normalId, int hoverId, int pressedId, int disabledId);
    int GetCommandId() const override;
    void SetEnabled(bool enabled) override;
    int GetPreferredHeight(int width) override;
    void SetWidth(int width) override;
    int OnMouseDown(int x, int y, WPARAM keys) override;

    virtual void OnLabelClicked() = 0;
    virtual int GetContentWidth();
    virtual Label* GetLabel() { return label_; }
    virtual Label* GetDescriptionLabel() { return description_; }
    CheckableWidget* GetBox() const { return box_; }

protected:
    ObjectVerticalPacker* boxPacker_ = nullptr;
    CheckableWidget* box_ = nullptr;
    Label* label_ = nullptr;
    Label* description_ = nullptr;
    int gap_;
};

class LabelledCheckBox : public LabelledCheckableWidget {
public:
    LabelledCheckBox(Object* parent, const std::u16string& text, const std::u16string& description,
                     int commandId, int boxSize, int gap);
    void OnLabelClicked() override;
};

class LabelledRadioButton : public LabelledCheckableWidget {
public:
    LabelledRadioButton(Object* parent, const std::u16string& text,
                        const std::u16string& description, int commandId, int boxSize,
                        std::shared_ptr<RadioButtonGroup> group, int gap);
    void OnLabelClicked() override;
    // Selects the radio button through its group unless it is checked.
    void Select();

private:
    std::shared_ptr<RadioButtonGroup> group_;
    RadioButton* radio_ = nullptr;
};

}  // namespace WTLWidgets
