// The MSI command line of a package: the properties of the generators that
// the specification names, logged with secrets masked, written as
// Windows Installer reads them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "msi/properties/generators_factory.h"

namespace EnterpriseInstaller {

// The properties of the named generators for the package, in list order;
// nothing merged, so a name produced twice is passed twice. Logs
// "Generator '{0}' is not found." for a name the factory does not know and
// goes on; logs "generator: '{0}'." before each generator and
// "name: '{0}', value: '{1}'." for each property, "*****" standing for a
// hidden value. A generator's error leaves the function.
MsiProperties GenerateMsiProperties(MsiPropertiesGeneratorsFactory& factory,
                                    const std::vector<std::u16string>& names,
                                    const std::u16string& packageName);

// Each property as FormatMsiProperty writes it, separated by single
// blanks; empty for no properties.
std::u16string FormatMsiCommandLine(const MsiProperties& properties);

// The properties of the package for an installation: the generators
// listed in "generators" of the unit "msiPropertiesGenerators" (whose
// absence is the specification's error).
MsiProperties GenerateListedMsiProperties(const std::shared_ptr<MsiPropertiesLogic>& logic,
                                          const std::u16string& packageName);
// Their command line.
std::u16string GenerateProperties(const std::shared_ptr<MsiPropertiesLogic>& logic,
                                  const std::u16string& packageName);

// Windows Installer writes the command line and every property into its
// verbose log, except the values of the properties that
// "MsiHiddenProperties" names. When the properties hold hidden ones, this
// appends "MsiHiddenProperties" naming them after the names the package
// itself hides (`packageHidden`, its Property table's value, which a
// command-line value replaces), and logs it; a name the package hides
// already is not repeated. Nothing when no hidden property needs naming.
void AddHiddenPropertiesList(MsiProperties& properties, const std::u16string& packageHidden);
// The value of a property in a package file's Property table; empty when
// the package has none. Throws when the package cannot be read (kMsiOpenFailed
// and the like, with the installer's result): a property the run relies on,
// such as the package's hidden-property list, never drops out unseen.
std::u16string ReadPackageProperty(const std::u16string& packagePath, const std::u16string& name);

}  // namespace EnterpriseInstaller
