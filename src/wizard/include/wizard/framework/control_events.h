// How the wizard window passes the notifications of edit controls to the
// page on show: a page with edit boxes implements ControlEventsHandler; the
// window calls it for EN_SETFOCUS, EN_KILLFOCUS, EN_CHANGE and
// WM_CTLCOLOREDIT of the current page's controls, and OnControlsReset when
// the page becomes the current one.
#pragma once

#include <map>

#include "wizard/widgets/edit_box.h"

namespace TolvInstaller {

class ControlEventsHandler {
public:
    virtual ~ControlEventsHandler() = default;
    virtual void OnControlsReset() = 0;
    virtual void OnEditSetFocus(int controlId) = 0;
    virtual void OnEditKillFocus(int controlId) = 0;
    virtual void OnEditChange(int controlId) = 0;
    virtual void OnEditCtlColor(int controlId, HDC dc) = 0;
};

// The common behaviour of pages with hint edit boxes: a map from control
// id to box; a reset refreshes every box, focus changes begin and end the
// edit of the box of that id, and its colours come from the box.
class EditControlsMap {
public:
    void Add(int controlId, WTLWidgets::HintEditBoxWidget* box) { boxes_[controlId] = box; }
    WTLWidgets::HintEditBoxWidget* Find(int controlId) const {
        auto it = boxes_.find(controlId);
        return it == boxes_.end() ? nullptr : it->second;
    }
    void ResetAll() const {
        for (const auto& [id, box] : boxes_) box->Refresh();
    }
    void SetFocus(int controlId) const {
        if (auto* box = Find(controlId)) box->BeginEdit();
    }
    void KillFocus(int controlId) const {
        if (auto* box = Find(controlId)) box->EndEdit();
    }
    void CtlColor(int controlId, HDC dc) const {
        if (auto* box = Find(controlId)) box->SetTextColorFor(dc);
    }

private:
    std::map<int, WTLWidgets::HintEditBoxWidget*> boxes_;
};

}  // namespace TolvInstaller
