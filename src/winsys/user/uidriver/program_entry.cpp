// What a program's entry leaves for the window library, which is mapped at
// the program's first window call: a program (not a test) notes a window
// that nobody can see.
#include "internal/modules.h"
#include "internal/ui_driver.h"

namespace {

const bool g_noted = winsys::EnteredThroughProgramEntry() && (winsys::NoteUnseenWindows(), true);

}  // namespace
