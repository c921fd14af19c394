// The upgrade range test and the external-media filter.
#include "domain/msi_package.h"

namespace EnterpriseInstaller::Msi {

// Tests a version against an upgrade range, where a missing bound is open and a bound itself
// counts only with its attribute bit, 0x100 for the lower and 0x200 for the upper.
bool MajorUpgrade::IsVersionInRange(const Common::Version& version) const {
    int a = VersionMin ? version.Compare(*VersionMin) : 1;
    int b = VersionMax ? version.Compare(*VersionMax) : -1;
    return (a == 1 && b == -1) || (a == 0 && (Attributes & 0x100) != 0) ||
           (b == 0 && (Attributes & 0x200) != 0);
}

// In an MSI media table, a leading # marks a cabinet stored inside the package.
bool ExternalMediaFilter::Matches(const Media& medium) const {
    return !medium.Cabinet.empty() && medium.Cabinet[0] != u'#';
}

}  // namespace EnterpriseInstaller::Msi
