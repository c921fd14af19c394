// DOS device names of the machine's drives and the NT devices they name.
//
// Devices are numbered as Windows does per class, in drive-letter order:
// disk volumes (fixed, RAM disk and removable drives that are no floppy)
// \Device\HarddiskVolume1, 2, ...; CD-ROM drives \Device\CdRom0, 1, ...;
// floppy drives \Device\Floppy0, 1, .... A network drive names the
// redirector (the profile knows no share behind it). NUL is the null
// device.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "winsys/volume.h"

namespace {

std::u16string Decimal(unsigned n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// Every DOS device name with its target, drives in letter order.
std::vector<std::pair<std::u16string, std::u16string>> Devices() {
    std::vector<winsys::VolumeProfile> volumes = winsys::Profile().volumes;
    std::sort(volumes.begin(), volumes.end(),
              [](const auto& a, const auto& b) { return a.letter < b.letter; });
    unsigned disks = 0, cdroms = 0, floppies = 0;
    std::vector<std::pair<std::u16string, std::u16string>> out;
    for (const auto& v : volumes) {
        std::u16string name{v.letter, u':'};
        std::u16string target;
        if (v.driveType == DRIVE_CDROM)
            target = u"\\Device\\CdRom" + Decimal(cdroms++);
        else if (v.driveType == DRIVE_REMOVABLE && v.floppy)
            target = u"\\Device\\Floppy" + Decimal(floppies++);
        else if (v.driveType == DRIVE_REMOTE)
            target = u"\\Device\\LanmanRedirector\\;" + name + u"0000000000000000";
        else
            target = u"\\Device\\HarddiskVolume" + Decimal(++disks);
        out.emplace_back(std::move(name), std::move(target));
    }
    out.emplace_back(u"NUL", u"\\Device\\Null");
    return out;
}

bool SameName(const std::u16string& a, const char16_t* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

}  // namespace

DWORD WINAPI QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax) {
    WINSYS_FAIL_POINT("QueryDosDeviceW", 0);
    if (!lpTargetPath && ucchMax) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The list: each string NUL-ended, then one more NUL.
    std::u16string list;
    for (const auto& [name, target] : Devices()) {
        if (!lpDeviceName)
            list += name;
        else if (SameName(name, lpDeviceName))
            list += target;
        else
            continue;
        list.push_back(u'\0');
    }
    if (list.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    list.push_back(u'\0');
    if (ucchMax < list.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(list.begin(), list.end(), lpTargetPath);
    return static_cast<DWORD>(list.size());
}

namespace {
const bool g_registered = winsys::RegisterExport("kernel32.dll", "QueryDosDeviceW",
                                                 reinterpret_cast<void*>(&QueryDosDeviceW));
}  // namespace
