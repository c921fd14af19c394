// What the rest of winsys (painting, test hooks) reaches of "RichEdit20W"
// controls.
#pragma once

#include <cairo.h>

#include <cstddef>

#include "rtf/rtf_reader.h"
#include "winsys/richedit.h"

namespace winsys::richedit {

// Draws a control's client area (background, text as scrolled) into `cr`,
// whose origin is the client area's top left. False for a window that is
// no rich-edit control.
bool PaintRichEdit(HWND hwnd, cairo_t* cr);

// A character's box in client coordinates (as scrolled); false for a
// window that is no rich-edit control or an index past its text.
bool RichEditCharRect(HWND hwnd, std::size_t index, RECT* rect);

// The text and runs a control holds; false for a window that is no
// rich-edit control.
bool RichEditDocument(HWND hwnd, rtf::Document* doc);

}  // namespace winsys::richedit
