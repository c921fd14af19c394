// Registration: the package kept as the product's LocalPackage, and what
// the product's registration and Add/Remove Programs entry hold.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "internal/paths.h"
#include "msi/engine/session.h"
#include "msi/engine/session_helpers.h"
#include "msi/product_store.h"
#include "winsys/file.h"
#include "winsys/systime.h"

namespace winsys::msi::engine {

namespace {

// Copies the package to its cached place: a reflink where the file system
// shares blocks, else one copy_file_range pass in the kernel; a plain copy
// where neither is offered.
bool CopyHostFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    int out =
        fstat(in, &st) == 0 ? open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = ioctl(out, FICLONE, in) == 0;
    bool fallback = false;
    for (off_t left = st.st_size; !ok && left > 0;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && left == st.st_size &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            fallback = true;
        if (n <= 0) break;
        left -= n;
        ok = left == 0;
    }
    if (st.st_size == 0) ok = true;
    if (close(out) != 0) ok = false;
    close(in);
    if (!fallback) return ok;
    std::error_code ec;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      ec);
}

}  // namespace

// Starts copying the package to its cached place (the product's
// LocalPackage) on a thread of its own, so that the copy overlaps the
// extraction of the files; RegisterProduct takes its result, and a
// rollback waits for it before it removes the copy.
Session::Outcome Session::StartPackageCopy() {
    if (removeAll_ || !registeredPackage_.empty() || packageCopy_.valid()) return Outcome::Continue;
    std::u16string folder = InstallerFolder();
    CreateDirectoryW(folder.c_str(), nullptr);
    // A random name, as Windows Installer gives its cached packages.
    std::u16string local;
    std::random_device device;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(device()));
        local = folder + u"\\" + PathFromUtf8(name) + u".msi";
        if (GetFileAttributesW(local.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    UndoStep step;
    step.kind = UndoStep::FileCreated;
    step.a = local;
    if (!Record(step)) return Error(1711, {});
    copiedPackage_ = local;
    packageCopy_ = std::async(std::launch::async, [from = Host(packagePath_), to = Host(local)] {
        return CopyHostFile(from, to);
    });
    return Outcome::Continue;
}

void Session::AwaitPackageCopy() {
    if (packageCopy_.valid()) packageCopy_.wait();
}

Session::Outcome Session::RegisterProduct() {
    if (removeAll_ || !registeredPackage_.empty()) return Outcome::Continue;
    // The package is kept as the product's LocalPackage.
    Outcome o = StartPackageCopy();
    if (o != Outcome::Continue) return o;
    if (!packageCopy_.get()) return Error(1711, {});
    registeredPackage_ = copiedPackage_;
    return ActionData(Describe(u"RegisterProduct").templ, {Field(Property(u"ProductName"))});
}

// The package code, the source and the Add/Remove Programs entry of the
// product being kept. A maintenance run keeps the first installation's
// date and source.
void Session::DescribeProduct(StoredProduct& product) const {
    MSIHANDLE summary = 0;
    if (MsiGetSummaryInformationW(package_.database, nullptr, 0, &summary) == ERROR_SUCCESS) {
        char16_t code[64] = {};
        DWORD size = 64;
        UINT type = 0;
        if (MsiSummaryInfoGetPropertyW(summary, PID_REVNUMBER, &type, nullptr, nullptr, code,
                                       &size) == ERROR_SUCCESS)
            product.packageCode = std::u16string(code, size).substr(0, 38);
        // The platform of the package: "Intel" (or none) is a 32-bit one.
        char16_t platform[64] = {};
        size = 64;
        if (MsiSummaryInfoGetPropertyW(summary, PID_TEMPLATE, &type, nullptr, nullptr, platform,
                                       &size) == ERROR_SUCCESS) {
            std::u16string t(platform, std::min<DWORD>(size, 63));
            std::u16string name = t.substr(0, t.find(u';'));
            product.package32 = name.empty() || name == u"Intel";
        }
        MsiCloseHandle(summary);
    }
    auto earlier = [&](const char16_t* attribute, std::u16string fallback) {
        std::u16string v = productInstalled_ ? ProductInfo(product.code, attribute) : u"";
        return v.empty() ? fallback : v;
    };
    size_t slash = packagePath_.find_last_of(u'\\');
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char date[16];
    std::snprintf(date, sizeof date, "%04u%02u%02u", now.wYear % 10000u, now.wMonth % 100u,
                  now.wDay % 100u);
    product.sourceFolder = earlier(u"InstallSource", Property(u"SourceDir"));
    product.packageName =
        earlier(u"PackageName",
                slash == std::u16string::npos ? packagePath_ : packagePath_.substr(slash + 1));
    // The installed size: the files of the components that stay and the
    // cached package, each taken in whole pages of 4 KiB, in KiB.
    auto pages = [](unsigned long long bytes) { return (bytes + 4095) / 4096; };
    unsigned long long used = 0;
    for (const auto& f : package_.files) {
        auto c = components_.find(f.component);
        if (c == components_.end()) continue;
        if (Installing(c->second) ||
            (c->second.wanted && c->second.installed == INSTALLSTATE_LOCAL))
            used += pages(static_cast<unsigned long long>(std::max<long long>(f.size, 0)));
    }
    struct stat cached {};
    if (!registeredPackage_.empty() && stat(Host(registeredPackage_).c_str(), &cached) == 0)
        used += pages(static_cast<unsigned long long>(cached.st_size));
    const DWORD packed = PackVersion(product.version);
    auto text = [&](const char16_t* name, const std::u16string& value) {
        product.uninstall.push_back(StoredValue{name, value});
    };
    auto number = [&](const char16_t* name, DWORD value) {
        product.uninstall.push_back(StoredValue{name, u"", true, value});
    };
    const std::u16string code = product.code;
    const bool noModify = !Property(u"ARPNOMODIFY").empty();
    // The entry as Windows writes it: every text, empty when the package
    // does not set it, and a switch only when it does.
    text(u"AuthorizedCDFPrefix", Property(u"ARPAUTHORIZEDCDFPREFIX"));
    text(u"Comments", Property(u"ARPCOMMENTS"));
    text(u"Contact", Property(u"ARPCONTACT"));
    text(u"DisplayVersion", product.version);
    text(u"HelpLink", Property(u"ARPHELPLINK"));
    text(u"HelpTelephone", Property(u"ARPHELPTELEPHONE"));
    text(u"InstallDate", earlier(u"InstallDate", PathFromUtf8(date)));
    text(u"InstallLocation", Property(u"ARPINSTALLLOCATION"));
    text(u"InstallSource", product.sourceFolder);
    // Without a change of features the entry's change button removes.
    text(u"ModifyPath", (noModify ? u"MsiExec.exe /X" : u"MsiExec.exe /I") + code);
    if (noModify) number(u"NoModify", 1);
    if (!Property(u"ARPNOREMOVE").empty()) number(u"NoRemove", 1);
    if (!Property(u"ARPNOREPAIR").empty()) number(u"NoRepair", 1);
    text(u"Publisher", Property(u"Manufacturer"));
    text(u"Readme", Property(u"ARPREADME"));
    text(u"Size", Property(u"ARPSIZE"));
    number(u"EstimatedSize", static_cast<DWORD>(used * 4));
    if (!Property(u"ARPSYSTEMCOMPONENT").empty()) number(u"SystemComponent", 1);
    text(u"UninstallString", u"MsiExec.exe /X" + code);
    text(u"URLInfoAbout", Property(u"ARPURLINFOABOUT"));
    text(u"URLUpdateInfo", Property(u"ARPURLUPDATEINFO"));
    number(u"VersionMajor", packed >> 24);
    number(u"VersionMinor", (packed >> 16) & 0xFF);
    number(u"WindowsInstaller", 1);
    number(u"Version", packed);
    number(u"Language", product.language);
    text(u"DisplayName", product.name);
}

// A component's registered path: its key path file, its folder, or for a
// registry key path "NN:\key\name" with the root's number (20 more in the
// 64-bit view).
std::u16string Session::KeyPath(const ComponentState& c) const {
    if (c.row->keyPath.empty()) return ComponentFolder(c.row->id);
    if (!(c.row->attributes & 0x4)) return FilePath(c.row->keyPath);
    for (const auto& r : package_.registry) {
        if (r.key != c.row->keyPath) continue;
        int root = r.root < 0 ? 2 : r.root;
        if (c.row->attributes & 0x100) root += 20;
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d:\\", root);
        return PathFromUtf8(prefix) + FormatText(r.path, *this) + u"\\" + FormatText(r.name, *this);
    }
    return {};
}

}  // namespace winsys::msi::engine
