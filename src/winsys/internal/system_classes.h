// The window classes of the system ("#32770", "EDIT", "BUTTON", "STATIC"):
// each area that has one adds a function that registers it, and the
// classes are registered once, when the first window is made.
#pragma once

#include <string>

#include "winsys/window.h"

namespace winsys {

using SystemClassRegistrar = void (*)();
bool AddSystemClass(SystemClassRegistrar registrar);
void EnsureSystemClasses();

// The answer to WM_GETTEXT (the text cut to wParam - 1 characters and a
// NUL into lParam: the count copied) or WM_GETTEXTLENGTH.
LRESULT AnswerTextMessage(const std::u16string& text, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace winsys
