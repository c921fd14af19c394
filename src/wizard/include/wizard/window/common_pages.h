// The wizard's common pages: the language, busy, error, help, notes,
// progress and completion pages, with the setters the window calls on
// them.
#pragma once

#include "wizard/window/wizard_window.h"

namespace TolvInstaller {

// The page set of the installer's own pages. The completion page talks to
// the window it is made for; the overlay is left to the window's own.
WizardPageSet MakeCommonPages();

}  // namespace TolvInstaller
