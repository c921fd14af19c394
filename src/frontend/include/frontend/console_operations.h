// The makers of the operations that the console installer's phases ask for
// by name.
#pragma once

namespace TolvInstaller {

// Installs, through SetConsoleOperationFactory, the maker of every
// operation name the phases of InstallationConsoleWizard use. Calling it
// again installs the same makers again.
void InstallConsoleOperationFactories();

}  // namespace TolvInstaller
