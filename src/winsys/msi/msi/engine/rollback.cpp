#include "msi/engine/rollback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

#include "internal/files.h"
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
    if (kind < UndoStep::FileCreated || kind > UndoStep::ServiceStopped) return false;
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

std::u16string Join(const std::vector<std::u16string>& path) {
    std::u16string out;
    for (const auto& p : path) out += (out.empty() ? u"" : u"\\") + p;
    return out;
}

// The data of a saved key: records of a key (its path below the saved
// key, empty for the key itself) followed by its values. A record is a tag
// byte, 'K' or 'V'; a text is its length in UTF-16 units (32 bits, little
// endian) and its units; a value is its name, its type (32 bits) and its
// data (a length and the bytes).
void PutNumber(std::vector<BYTE>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void PutText(std::vector<BYTE>& out, const std::u16string& s) {
    PutNumber(out, static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
}
void PutValue(std::vector<BYTE>& out, const std::u16string& name, DWORD type, const BYTE* data,
              std::size_t size) {
    out.push_back('V');
    PutText(out, name);
    PutNumber(out, type);
    PutNumber(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), data, data + size);
}

struct SavedKey {
    std::u16string path;  // below the saved key, "\\"-separated; empty for the key itself
    std::vector<reg::ValueRow> values;
};

// Reads saved data back; false when it is not whole (a damaged script).
class SavedReader {
public:
    explicit SavedReader(const std::vector<BYTE>& data) : data_(data) {}
    bool Read(std::vector<SavedKey>* keys) {
        while (at_ < data_.size()) {
            BYTE tag = data_[at_++];
            if (tag == 'K') {
                SavedKey key;
                if (!Text(&key.path)) return false;
                keys->push_back(std::move(key));
            } else if (tag == 'V' && !keys->empty()) {
                reg::ValueRow v;
                std::uint32_t size = 0;
                if (!Text(&v.name) || !Number(&v.type) || !Number(&size) ||
                    data_.size() - at_ < size)
                    return false;
                v.data.assign(data_.begin() + static_cast<long>(at_),
                              data_.begin() + static_cast<long>(at_ + size));
                at_ += size;
                keys->back().values.push_back(std::move(v));
            } else {
                return false;
            }
        }
        return true;
    }

private:
    bool Number(std::uint32_t* v) {
        if (data_.size() - at_ < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) *v |= static_cast<std::uint32_t>(data_[at_++]) << (8 * i);
        return true;
    }
    bool Text(std::u16string* s) {
        std::uint32_t n = 0;
        if (!Number(&n) || (data_.size() - at_) / 2 < n) return false;
        s->resize(n);
        for (std::uint32_t i = 0; i < n; ++i, at_ += 2)
            (*s)[i] = static_cast<char16_t>(data_[at_] | (data_[at_ + 1] << 8));
        return true;
    }
    const std::vector<BYTE>& data_;
    std::size_t at_ = 0;
};

void SaveKeyIn(reg::Tx& tx, std::int64_t key, const std::u16string& path, bool below,
               std::vector<BYTE>& out) {
    out.push_back('K');
    PutText(out, path);
    for (const reg::ValueRow& v : tx.Values(key))
        PutValue(out, v.name, v.type, v.data.data(), v.data.size());
    if (!below) return;
    for (const reg::KeyRow& child : tx.Children(key))
        SaveKeyIn(tx, child.id, path + (path.empty() ? u"" : u"\\") + child.name, true, out);
}

// Puts a saved key back below HKLM in one transaction.
DWORD RestoreTree(const UndoStep& s) {
    std::vector<SavedKey> keys;
    if (s.existed && (!SavedReader(s.data).Read(&keys) || keys.empty())) return ERROR_INVALID_DATA;
    const std::vector<std::u16string> path = reg::SplitPath(s.c);
    const bool valuesOnly = s.type == 1;
    return reg::Transact(true, [&](reg::Tx& tx) -> DWORD {
        std::int64_t key = tx.Walk(reg::kMachineRoot, path);
        if (!s.existed) {
            if (key && (!valuesOnly || tx.ChildCount(key) == 0)) tx.DeleteTree(key, false);
            return ERROR_SUCCESS;
        }
        if (key && !valuesOnly) tx.DeleteTree(key, false);
        if (key && valuesOnly) tx.DeleteValues(key);
        for (const SavedKey& k : keys) {
            std::vector<std::u16string> full = path;
            for (auto& part : reg::SplitPath(k.path)) full.push_back(std::move(part));
            std::int64_t made = tx.CreatePath(reg::kMachineRoot, full);
            std::vector<reg::ValueWrite> values;
            for (const reg::ValueRow& v : k.values)
                values.push_back(reg::ValueWrite{made, v.name, v.type, v.data});
            tx.SetValues(values);
        }
        return ERROR_SUCCESS;
    });
}

// The names of a key's values, in their order.
std::vector<std::u16string> ValueNamesOf(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[16384];
        DWORD size = 16384;
        if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

// Puts a key's saved values back in their order, in place of those it
// holds; a key that is gone is made again.
DWORD RestoreValues(const UndoStep& s) {
    std::vector<SavedKey> keys;
    if (!s.existed) return ERROR_SUCCESS;
    if (!SavedReader(s.data).Read(&keys) || keys.size() != 1) return ERROR_INVALID_DATA;
    HKEY key = nullptr;
    LSTATUS rc =
        RegCreateKeyExW(RootKey(s.a), s.c.c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | View(s.b), nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    for (const auto& name : ValueNamesOf(key)) RegDeleteValueW(key, name.c_str());
    for (const reg::ValueRow& v : keys.front().values) {
        rc = RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(),
                            static_cast<DWORD>(v.data.size()));
        if (rc != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

bool Missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Deletes a file the installation made; a read-only one loses the
// attribute first, as the installation's own file may carry it.
DWORD DeleteMade(const std::u16string& path) {
    if (DeleteFileW(path.c_str())) return ERROR_SUCCESS;
    DWORD error = GetLastError();
    if (Missing(error)) return ERROR_SUCCESS;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return error;
    if (DeleteFileW(path.c_str())) return ERROR_SUCCESS;
    error = GetLastError();
    SetFileAttributesW(path.c_str(), attributes);
    return error;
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
    // The marker is written whole before the script is made: a process
    // killed at any point leaves no script that no marker names.
    std::string marker =
        Escape(productCode) + "\n" + Escape(productName) + "\n" + Escape(path_) + "\n";
    std::string markerHost = Host(MarkerPath());
    int m = open(markerHost.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = m >= 0;
    if (ok) {
        ok = write(m, marker.data(), marker.size()) == static_cast<ssize_t>(marker.size());
        ok = close(m) == 0 && ok;
    }
    if (ok) {
        fd_ = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        ok = fd_ >= 0;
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
        if (fd_ >= 0) close(fd_);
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

bool RollbackScript::UndoOne(const UndoStep& s, UndoFailure* failure) {
    DWORD error = ERROR_SUCCESS;
    std::u16string target = s.a, kept;
    switch (s.kind) {
        case UndoStep::FileCreated:
            error = DeleteMade(s.a);
            break;
        case UndoStep::FileMoved:
        case UndoStep::FolderMoved:
            // Recorded before the move was made: an aside that is not there
            // was never moved.
            if (GetFileAttributesW(s.b.c_str()) == INVALID_FILE_ATTRIBUTES) break;
            if (!MoveFileExW(s.b.c_str(), s.a.c_str(),
                             s.kind == UndoStep::FileMoved ? MOVEFILE_REPLACE_EXISTING : 0)) {
                error = GetLastError();
                kept = s.b;
            }
            break;
        case UndoStep::DirCreated:
            // A folder that holds something else stays.
            if (!RemoveDirectoryW(s.a.c_str())) {
                error = GetLastError();
                if (Missing(error) || error == ERROR_DIR_NOT_EMPTY) error = ERROR_SUCCESS;
            }
            break;
        case UndoStep::DirRemoved:
            if (!CreateDirectoryW(s.a.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                error = GetLastError();
            break;
        case UndoStep::ValueWritten: {
            target = s.a + u"\\" + s.c + u"\\" + s.d;
            HKEY key = nullptr;
            LSTATUS rc = ERROR_SUCCESS;
            if (s.existed) {
                // A value that was there comes back, with its key if that
                // went since.
                rc = RegCreateKeyExW(RootKey(s.a), s.c.c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE | View(s.b), nullptr, &key, nullptr);
                if (rc == ERROR_SUCCESS)
                    rc = RegSetValueExW(key, s.d.c_str(), 0, s.type, s.data.data(),
                                        static_cast<DWORD>(s.data.size()));
            } else {
                rc = RegOpenKeyExW(RootKey(s.a), s.c.c_str(), 0, KEY_SET_VALUE | View(s.b), &key);
                if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key, s.d.c_str());
                if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
            }
            if (key) RegCloseKey(key);
            error = static_cast<DWORD>(rc);
            break;
        }
        case UndoStep::KeyCreated: {
            target = s.a + u"\\" + s.c;
            LSTATUS rc = RegDeleteKeyExW(RootKey(s.a), s.c.c_str(), View(s.b), 0);
            error = rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(rc);
            break;
        }
        case UndoStep::ValuesSaved:
            target = s.a + u"\\" + s.c;
            error = RestoreValues(s);
            break;
        case UndoStep::TreeSaved:
            target = u"HKLM\\" + s.c;
            error = RestoreTree(s);
            break;
        case UndoStep::StagingCreated: {
            std::error_code ec;
            std::string host = Host(s.a);
            if (!host.empty()) std::filesystem::remove_all(host, ec);
            if (ec) error = Win32FromErrno(ec.value());
            break;
        }
        case UndoStep::ServiceCreated:
        case UndoStep::ServiceStopped: {
            SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            if (!scm) {
                error = GetLastError();
                break;
            }
            SC_HANDLE service = OpenServiceW(scm, s.a.c_str(), SERVICE_ALL_ACCESS);
            if (!service && s.kind == UndoStep::ServiceStopped) error = GetLastError();
            if (service && s.kind == UndoStep::ServiceCreated) {
                SERVICE_STATUS status{};
                ControlService(service, SERVICE_CONTROL_STOP, &status);
                if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
                    error = GetLastError();
            }
            if (service && s.kind == UndoStep::ServiceStopped &&
                !StartServiceW(service, 0, nullptr) &&
                GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
                error = GetLastError();
            if (service) CloseServiceHandle(service);
            CloseServiceHandle(scm);
            break;
        }
    }
    if (error == ERROR_SUCCESS) return true;
    if (failure) *failure = UndoFailure{target, kept, error};
    return false;
}

std::u16string FailureLine(const UndoFailure& f) {
    std::u16string line = u"MSI (s): The rollback could not restore " + f.target;
    if (!f.kept.empty()) line += u"; the original stays at " + f.kept;
    std::string code = std::to_string(f.error);
    return line + u" (error " + std::u16string(code.begin(), code.end()) + u").";
}

bool SaveValues(HKEY root, const std::u16string& rootName, const std::u16string& view,
                const std::u16string& key, UndoStep* step) {
    step->kind = UndoStep::ValuesSaved;
    step->a = rootName;
    step->b = view;
    step->c = key;
    step->existed = false;
    step->data.clear();
    HKEY h = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | View(view), &h);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) return false;
    step->existed = true;
    step->data.push_back('K');
    PutText(step->data, u"");
    std::vector<BYTE> data;
    bool ok = true;
    for (DWORD i = 0; ok; ++i) {
        char16_t name[16384];
        DWORD nameSize = 16384, type = 0, size = 0;
        rc = RegEnumValueW(h, i, name, &nameSize, nullptr, &type, nullptr, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        data.resize(size);
        nameSize = 16384;
        if (rc == ERROR_SUCCESS)
            rc = RegEnumValueW(h, i, name, &nameSize, nullptr, &type, data.data(), &size);
        ok = rc == ERROR_SUCCESS;
        if (ok) PutValue(step->data, std::u16string(name, nameSize), type, data.data(), size);
    }
    RegCloseKey(h);
    return ok;
}

UndoStep SaveTree(reg::Tx& tx, const std::vector<std::u16string>& path, bool valuesOnly) {
    UndoStep step;
    step.kind = UndoStep::TreeSaved;
    step.c = Join(path);
    step.type = valuesOnly ? 1 : 0;
    std::int64_t key = tx.Walk(reg::kMachineRoot, path);
    step.existed = key != 0;
    if (key) SaveKeyIn(tx, key, u"", !valuesOnly, step.data);
    return step;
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
        // A marker cut short names no script: only a whole line naming a
        // script of the installer's folder is taken.
        bool whole = static_cast<bool>(std::getline(in, script)) && !in.eof();
        out->productCode = Unescape(code);
        out->productName = Unescape(name);
        out->script = whole ? Unescape(script) : std::u16string();
        const std::u16string folder = InstallerFolder() + u"\\";
        const std::u16string& s = out->script;
        if (s.size() <= folder.size() + 4 || s.compare(0, folder.size(), folder) != 0 ||
            s.find(u'\\', folder.size()) != std::u16string::npos ||
            s.compare(s.size() - 4, 4, u".rbs") != 0)
            out->script.clear();
    }
    return marked;
}

namespace {

// Scripts of the installer's folder that hold no step: what a process
// killed before it recorded anything leaves. Nothing is to be undone from
// them; the caller holds the installation lock, so no live installation
// owns one.
void RemoveEmptyScripts() {
    std::string folder = Host(InstallerFolder());
    DIR* d = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> empty;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() <= 4 || name.substr(name.size() - 4) != ".rbs") continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == 0)
            empty.emplace_back(name);
    }
    for (const auto& name : empty) unlinkat(dirfd(d), name.c_str(), 0);
    closedir(d);
}

}  // namespace

std::vector<UndoFailure> UndoSuspended(const SuspendedInstallation& suspended) {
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
    std::vector<UndoFailure> failures;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        UndoFailure f;
        if (!RollbackScript::UndoOne(*it, &f)) failures.push_back(std::move(f));
    }
    ClearMarks(suspended.script);
    RemoveEmptyScripts();
    return failures;
}

}  // namespace winsys::msi::engine
