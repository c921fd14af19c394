// The keys of a fresh machine: the few that programs expect to find, with
// the version facts of the machine profile. Both views of a 64-bit
// Windows get their CurrentVersion keys, as on Windows.
#include <atomic>
#include <string>

#include "internal/machine.h"
#include "internal/modules.h"
#include "registry/store.h"

namespace winsys::reg {
namespace {

std::atomic<ProductSeeder>& TheProductSeeder() {
    static std::atomic<ProductSeeder> seeder{nullptr};
    return seeder;
}

void SeedProducts(Tx& tx) {
    const YAML::Node& doc = Profile().document;
    if (!doc.IsMap() || !doc["windows_installer"]) return;
    if (!TheProductSeeder().load()) MapStandInsOf("msi.dll", false);
    if (ProductSeeder seeder = TheProductSeeder().load()) seeder(tx);
}

std::u16string Ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The product name Windows shows for the version (the profile may name it
// in windows.product_name).
std::u16string ProductName(const MachineProfile& p) {
    const YAML::Node& doc = p.document;
    if (doc.IsMap() && doc["windows"] && doc["windows"]["product_name"])
        return Ascii(doc["windows"]["product_name"].as<std::string>());
    bool server = p.productType != 1;
    if (p.majorVersion >= 10) {
        if (!server) return u"Windows 10 Pro";
        if (p.buildNumber >= 26100) return u"Windows Server 2025 Standard";
        if (p.buildNumber >= 20348) return u"Windows Server 2022 Standard";
        if (p.buildNumber >= 17763) return u"Windows Server 2019 Standard";
        return u"Windows Server 2016 Standard";
    }
    if (p.majorVersion == 6) {
        static const char16_t* const kClient[] = {u"Windows Vista", u"Windows 7", u"Windows 8",
                                                  u"Windows 8.1"};
        static const char16_t* const kServer[] = {u"Windows Server 2008", u"Windows Server 2008 R2",
                                                  u"Windows Server 2012",
                                                  u"Windows Server 2012 R2"};
        DWORD i = p.minorVersion > 3 ? 3 : p.minorVersion;
        return server ? kServer[i] : kClient[i];
    }
    return u"Windows";
}

// "Client" or "Server" by the product type, unless the profile names the
// installation type ("Server Core", "Nano Server" ...).
std::u16string InstallationType(const MachineProfile& p) {
    if (!p.installationType.empty()) return p.installationType;
    return p.productType == 1 ? u"Client" : u"Server";
}

void WriteVersionKeys(Tx& tx, std::int64_t software, const MachineProfile& p, bool wow64View) {
    std::int64_t nt = tx.CreatePath(software, {u"Microsoft", u"Windows NT", u"CurrentVersion"});
    std::u16string build = Ascii(std::to_string(p.buildNumber));
    bool modern = p.majorVersion >= 10;
    std::u16string version =
        modern ? u"6.3"
               : Ascii(std::to_string(p.majorVersion) + "." + std::to_string(p.minorVersion));
    tx.SetValue(nt, u"ProductName", REG_SZ, Sz(ProductName(p)));
    tx.SetValue(nt, u"CurrentVersion", REG_SZ, Sz(version));
    tx.SetValue(nt, u"CurrentBuild", REG_SZ, Sz(build));
    tx.SetValue(nt, u"CurrentBuildNumber", REG_SZ, Sz(build));
    if (modern) {
        tx.SetValue(nt, u"CurrentMajorVersionNumber", REG_DWORD, Dword(p.majorVersion));
        tx.SetValue(nt, u"CurrentMinorVersionNumber", REG_DWORD, Dword(p.minorVersion));
        tx.SetValue(nt, u"UBR", REG_DWORD, Dword(p.ubr));
    }
    if (!p.csdVersion.empty()) tx.SetValue(nt, u"CSDVersion", REG_SZ, Sz(p.csdVersion));
    tx.SetValue(nt, u"InstallationType", REG_SZ, Sz(InstallationType(p)));
    tx.SetValue(nt, u"SystemRoot", REG_SZ, Sz(u"C:\\Windows"));

    std::int64_t cv = tx.CreatePath(software, {u"Microsoft", u"Windows", u"CurrentVersion"});
    bool os64 = p.Os64Bit();
    std::u16string programFiles =
        os64 && wow64View ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
    tx.SetValue(cv, u"ProgramFilesDir", REG_SZ, Sz(programFiles));
    tx.SetValue(cv, u"CommonFilesDir", REG_SZ, Sz(programFiles + u"\\Common Files"));
    if (os64) {
        tx.SetValue(cv, u"ProgramFilesDir (x86)", REG_SZ, Sz(u"C:\\Program Files (x86)"));
        tx.SetValue(cv, u"CommonFilesDir (x86)", REG_SZ,
                    Sz(u"C:\\Program Files (x86)\\Common Files"));
        tx.SetValue(cv, u"ProgramW6432Dir", REG_SZ, Sz(u"C:\\Program Files"));
        tx.SetValue(cv, u"CommonW6432Dir", REG_SZ, Sz(u"C:\\Program Files\\Common Files"));
    }
}

}  // namespace

bool SetProductSeeder(ProductSeeder seeder) {
    TheProductSeeder().store(seeder);
    return true;
}

void SeedRegistry(Tx& tx) {
    const MachineProfile& p = Profile();
    std::int64_t software = tx.CreatePath(kMachineRoot, {u"SOFTWARE"});
    tx.CreatePath(software, {u"Classes"});
    WriteVersionKeys(tx, software, p, false);
    if (p.Os64Bit()) {
        std::int64_t wow = tx.CreatePath(software, {u"WOW6432Node"});
        tx.CreatePath(software, {u"Classes", u"Wow6432Node"});
        WriteVersionKeys(tx, wow, p, true);
    }
    tx.CreatePath(kMachineRoot, {u"SYSTEM", u"CurrentControlSet", u"Control"});
    tx.CreatePath(kMachineRoot, {u"HARDWARE"});
    tx.CreatePath(kUsersRoot, {u".DEFAULT", u"Software"});
    tx.CreatePath(kCurrentUserRoot, {u"Software", u"Microsoft", u"Windows", u"CurrentVersion"});
    SeedProducts(tx);
}

}  // namespace winsys::reg
