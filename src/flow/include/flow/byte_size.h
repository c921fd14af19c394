// The byte-size text of the disk-space messages and pages.
#pragma once

#include <cstdint>
#include <string>

namespace TolvInstaller {

// The size with its unit (" bytes", " KB", " MB", " GB", " TB"): the whole
// number and up to two decimals, truncated, a trailing zero dropped
// ("1.5 KB", "1.05 KB", "1023.99 KB"), with the user's decimal separator
// (LOCALE_SDECIMAL of the user's default locale). The C runtime's locale
// is not touched.
std::u16string FormatByteSize(std::int64_t bytes);

}  // namespace TolvInstaller
