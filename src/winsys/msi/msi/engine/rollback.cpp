#include "msi/engine/rollback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

#include "internal/paths.h"
#include "winsys/file.h"
#include "winsys/registry.h"
#include "winsys/service.h"

namespace winsys::msi::engine {
namespace {

constexpr char16_t kInProgressKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress";

std::u16string MarkerPath() {
    return InstallerFolder() + u"\\inprogressinstallinfo.ipi";
}

// Fields are tab-separated; tab, line feed and backslash are escaped.
std::string Escape(const std::u16string& s) {
    std::string u8 = PathToUtf8(s);
    std::string out;
    out.reserve(u8.size() + 8);
    for (char c : u8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::u16string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            out += s[i];
        }
    }
    return PathFromUtf8(out);
}

std::string Hex(const std::vector<BYTE>& data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::vector<BYTE> Unhex(const std::string& s) {
    std::vector<BYTE> out;
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<BYTE>(v(s[i]) * 16 + v(s[i + 1])));
    return out;
}

std::string Line(const UndoStep& s) {
    std::string line = std::to_string(static_cast<int>(s.kind));
    for (const auto* f : {&s.a, &s.b, &s.c, &s.d}) line += "\t" + Escape(*f);
    line += "\t" + std::to_string(s.existed ? 1 : 0) + "\t" + std::to_string(s.type) + "\t" +
            Hex(s.data) + "\n";
    return line;
}

bool ParseLine(const std::string& line, UndoStep* step) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    f.push_back(cur);
    if (f.size() != 8) return false;
    int kind = std::atoi(f[0].c_str());
    if (kind < UndoStep::FileCreated || kind > UndoStep::FolderMoved) return false;
    step->kind = static_cast<UndoStep::Kind>(kind);
    step->a = Unescape(f[1]);
    step->b = Unescape(f[2]);
    step->c = Unescape(f[3]);
    step->d = Unescape(f[4]);
    step->existed = f[5] == "1";
    step->type = static_cast<DWORD>(std::strtoul(f[6].c_str(), nullptr, 10));
    step->data = Unhex(f[7]);
    return true;
}

HKEY RootKey(const std::u16string& root) {
    if (root == u"HKCR") return HKEY_CLASSES_ROOT;
    if (root == u"HKCU") return HKEY_CURRENT_USER;
    if (root == u"HKU") return HKEY_USERS;
    return HKEY_LOCAL_MACHINE;
}

REGSAM View(const std::u16string& view) {
    return view == u"64" ? KEY_WOW64_64KEY : view == u"32" ? KEY_WOW64_32KEY : 0;
}

// Deletes a folder moved aside whole: its files, each by its name in the
// open folder, then the folder; anything else found in it goes with it.
void DeleteMovedFolder(const std::string& host) {
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    // The names are read first: the folder is not changed while it is read.
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    bool rest = false;
    for (const auto& name : names)
        if (unlinkat(fd, name.c_str(), 0) != 0) rest = true;
    closedir(d);
    std::error_code ec;
    if (rest)
        std::filesystem::remove_all(host, ec);
    else
        rmdir(host.c_str());
}

void ClearMarks(const std::u16string& script) {
    if (!script.empty()) unlink(Host(script).c_str());
    unlink(Host(MarkerPath()).c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kInProgressKey, KEY_WOW64_64KEY, 0);
}

}  // namespace

std::u16string InstallerFolder() {
    char16_t buffer[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
    std::u16string windows = n ? std::u16string(buffer, n) : std::u16string(u"C:\\Windows");
    return windows + u"\\Installer";
}

std::string Host(const std::u16string& windowsPath) {
    MappedPath m;
    if (!MapPath(windowsPath, &m) || m.nullDevice || m.readOnly) return {};
    return m.hostPath;
}

RollbackScript::~RollbackScript() {
    if (fd_ >= 0) close(fd_);
}

bool RollbackScript::Begin(const std::u16string& productCode, const std::u16string& productName) {
    std::u16string folder = InstallerFolder();
    CreateDirectoryW(folder.c_str(), nullptr);
    std::random_device device;
    unsigned number = device();
    std::string hex = Hex({static_cast<BYTE>(number >> 24), static_cast<BYTE>(number >> 16),
                           static_cast<BYTE>(number >> 8), static_cast<BYTE>(number)});
    path_ = folder + u"\\" + PathFromUtf8(hex) + u".rbs";
    std::string host = Host(path_);
    if (host.empty()) return false;
    fd_ = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    std::string marker =
        Escape(productCode) + "\n" + Escape(productName) + "\n" + Escape(path_) + "\n";
    std::string markerHost = Host(MarkerPath());
    int m = open(markerHost.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = m >= 0;
    if (ok) {
        ok = write(m, marker.data(), marker.size()) == static_cast<ssize_t>(marker.size());
        ok = close(m) == 0 && ok;
    }
    HKEY key = nullptr;
    if (ok)
        ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInProgressKey, 0, nullptr, 0,
                             KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                             nullptr) == ERROR_SUCCESS;
    if (ok) {
        std::u16string value = MarkerPath();
        ok = RegSetValueExW(key, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS &&
             RegSetValueExW(key, u"ProductId", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(productCode.c_str()),
                            static_cast<DWORD>((productCode.size() + 1) * 2)) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    if (!ok) {
        // Half a set of marks would offer a suspended installation that
        // never ran: none of them stays.
        close(fd_);
        fd_ = -1;
        ClearMarks(path_);
    }
    return ok;
}

bool RollbackScript::Record(const UndoStep& step) {
    return Record(std::span<const UndoStep>(&step, 1));
}

bool RollbackScript::Record(std::span<const UndoStep> steps) {
    if (fd_ < 0) return false;
    std::string lines;
    for (const UndoStep& step : steps) lines += Line(step);
    std::string_view rest(lines);
    while (!rest.empty()) {
        ssize_t n = write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    steps_.insert(steps_.end(), steps.begin(), steps.end());
    return true;
}

void RollbackScript::End(bool committed) {
    if (fd_ < 0 && path_.empty()) return;
    if (committed) {
        for (const auto& s : steps_) {
            if (s.kind == UndoStep::FileMoved)
                unlink((s.hostB.empty() ? Host(s.b) : s.hostB).c_str());
            if (s.kind == UndoStep::FolderMoved)
                DeleteMovedFolder(s.hostB.empty() ? Host(s.b) : s.hostB);
        }
    }
    steps_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    ClearMarks(path_);
    path_.clear();
}

void RollbackScript::UndoOne(const UndoStep& s) {
    switch (s.kind) {
        case UndoStep::FileCreated:
            unlink(Host(s.a).c_str());
            break;
        case UndoStep::FileMoved:
        case UndoStep::FolderMoved: {
            std::string from = Host(s.b), to = Host(s.a);
            struct stat st;
            if (!from.empty() && stat(from.c_str(), &st) == 0) rename(from.c_str(), to.c_str());
            break;
        }
        case UndoStep::DirCreated:
            rmdir(Host(s.a).c_str());
            break;
        case UndoStep::ValueWritten: {
            HKEY key = nullptr;
            if (RegOpenKeyExW(RootKey(s.a), s.c.c_str(), 0, KEY_SET_VALUE | View(s.b), &key) !=
                ERROR_SUCCESS)
                break;
            if (s.existed)
                RegSetValueExW(key, s.d.c_str(), 0, s.type, s.data.data(),
                               static_cast<DWORD>(s.data.size()));
            else
                RegDeleteValueW(key, s.d.c_str());
            RegCloseKey(key);
            break;
        }
        case UndoStep::KeyCreated:
            RegDeleteKeyExW(RootKey(s.a), s.c.c_str(), View(s.b), 0);
            break;
        case UndoStep::StagingCreated: {
            std::error_code ec;
            std::string host = Host(s.a);
            if (!host.empty()) std::filesystem::remove_all(host, ec);
            break;
        }
        case UndoStep::ServiceCreated: {
            SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            if (!scm) break;
            if (SC_HANDLE service = OpenServiceW(scm, s.a.c_str(), SERVICE_ALL_ACCESS)) {
                SERVICE_STATUS status{};
                ControlService(service, SERVICE_CONTROL_STOP, &status);
                DeleteService(service);
                CloseServiceHandle(service);
            }
            CloseServiceHandle(scm);
            break;
        }
    }
}

bool FindSuspended(SuspendedInstallation* out) {
    bool marked = false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInProgressKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) == ERROR_SUCCESS) {
        marked = true;
        RegCloseKey(key);
    }
    std::ifstream in(Host(MarkerPath()), std::ios::binary);
    if (in) {
        marked = true;
        std::string code, name, script;
        std::getline(in, code);
        std::getline(in, name);
        std::getline(in, script);
        out->productCode = Unescape(code);
        out->productName = Unescape(name);
        out->script = Unescape(script);
    }
    return marked;
}

void UndoSuspended(const SuspendedInstallation& suspended) {
    std::vector<UndoStep> steps;
    if (!suspended.script.empty()) {
        std::ifstream in(Host(suspended.script), std::ios::binary);
        std::string line;
        // A last line cut short by the kill is no step: its change was not
        // made either.
        while (std::getline(in, line)) {
            if (in.eof()) break;
            UndoStep step;
            if (ParseLine(line, &step)) steps.push_back(step);
        }
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) RollbackScript::UndoOne(*it);
    ClearMarks(suspended.script);
}

}  // namespace winsys::msi::engine
