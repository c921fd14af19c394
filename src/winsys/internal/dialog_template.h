// The reader of dialog templates (DLGTEMPLATEEX and DLGTEMPLATE).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys {

// A name or an ordinal (sz_Or_Ord).
struct TemplateName {
    bool isId = false;
    WORD id = 0;
    std::u16string text;
};

struct DialogItemTemplate {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    TemplateName className;
    TemplateName title;
    std::vector<BYTE> creationData;
};

struct DialogTemplate {
    bool extended = false;
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    TemplateName menu;
    TemplateName className;
    std::u16string title;
    bool hasFont = false;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::u16string face;
    std::vector<DialogItemTemplate> items;
};

// Reads at most `size` bytes; false when the template ends early or its
// counts run past its end.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate* out);

}  // namespace winsys
