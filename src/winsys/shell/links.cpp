// Shell links: the shell-link class (IShellLinkW and IPersistFile) over
// .lnk files in the Shell Link Binary File Format: the 76-byte header, the
// target's item list, the link information (volume and local base path),
// the string data (description, relative path, working folder, arguments,
// icon) and the extra data blocks, which are read past and written as the
// terminal block alone.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "internal/com_classes.h"
#include "shell/items.h"
#include "winsys/file.h"
#include "winsys/shell.h"
#include "winsys/text.h"
#include "winsys/volume.h"

namespace winsys::shell {
namespace {

constexpr DWORD kHeaderSize = 0x4C;
constexpr DWORD kHasIdList = 0x1, kHasLinkInfo = 0x2, kHasName = 0x4, kHasRelativePath = 0x8,
                kHasWorkingDir = 0x10, kHasArguments = 0x20, kHasIcon = 0x40, kIsUnicode = 0x80;
constexpr DWORD kVolumeAndLocalPath = 0x1;
constexpr std::size_t kMaxLink = 1 << 20;  // no link file is larger

void Put16(std::vector<BYTE>& out, unsigned v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void Set32(std::vector<BYTE>& out, std::size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Bounds-checked little-endian reads of the file's bytes.
class Reader {
public:
    Reader(const std::vector<BYTE>& bytes) : b_(bytes) {}
    bool Has(std::size_t at, std::size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    DWORD U16(std::size_t at) const { return Has(at, 2) ? b_[at] | (b_[at + 1] << 8) : 0; }
    DWORD U32(std::size_t at) const {
        return Has(at, 4) ? b_[at] | (b_[at + 1] << 8) | (b_[at + 2] << 16) |
                                (static_cast<DWORD>(b_[at + 3]) << 24)
                          : 0;
    }
    // A NUL-terminated text within [at, end): ANSI (the machine's code page)
    // or UTF-16.
    bool Ansi(std::size_t at, std::size_t end, std::u16string* out) const {
        std::string s;
        for (std::size_t i = at; i < end && i < b_.size(); ++i) {
            if (!b_[i]) {
                *out = AnsiText(s);
                return true;
            }
            s += static_cast<char>(b_[i]);
        }
        return false;
    }
    bool Wide(std::size_t at, std::size_t end, std::u16string* out) const {
        out->clear();
        for (std::size_t i = at; i + 1 < end && i + 1 < b_.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(b_[i] | (b_[i + 1] << 8));
            if (!c) return true;
            *out += c;
        }
        return false;
    }
    const BYTE* At(std::size_t at) const { return b_.data() + at; }
    std::size_t Size() const { return b_.size(); }

private:
    static std::u16string AnsiText(const std::string& s) {
        if (s.empty()) return std::u16string();
        const int n =
            MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
        std::u16string out(static_cast<std::size_t>(std::max(n, 0)), u'\0');
        if (n > 0)
            MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
        return out;
    }
    const std::vector<BYTE>& b_;
};

HRESULT CopyText(const std::u16string& text, LPWSTR out, int cch) {
    if (!out || cch <= 0) return E_INVALIDARG;
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cch - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
    return S_OK;
}

class ShellLink final : public IShellLinkW, public IPersistFile {
public:
    // --- IUnknown ---
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IShellLinkW) {
            *ppv = static_cast<IShellLinkW*>(this);
        } else if (riid == IID_IPersistFile) {
            *ppv = static_cast<IPersistFile*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // --- IShellLinkW ---
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd,
                                      DWORD) override {
        if (pfd) {
            *pfd = WIN32_FIND_DATAW{};
            if (!path_.empty()) {
                WIN32_FILE_ATTRIBUTE_DATA data{};
                if (GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data)) {
                    pfd->dwFileAttributes = data.dwFileAttributes;
                    pfd->ftCreationTime = data.ftCreationTime;
                    pfd->ftLastAccessTime = data.ftLastAccessTime;
                    pfd->ftLastWriteTime = data.ftLastWriteTime;
                    pfd->nFileSizeHigh = data.nFileSizeHigh;
                    pfd->nFileSizeLow = data.nFileSizeLow;
                }
                const std::u16string name = path_.substr(path_.find_last_of(u'\\') + 1);
                std::copy_n(name.begin(), std::min<std::size_t>(name.size(), MAX_PATH - 1),
                            pfd->cFileName);
            }
        }
        const HRESULT hr = CopyText(path_, pszFile, cch);
        return FAILED(hr) ? hr : path_.empty() ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* ppidl) override {
        if (!ppidl) return E_INVALIDARG;
        *ppidl = nullptr;
        if (idList_.empty() && !path_.empty()) {
            if (PIDLIST_ABSOLUTE made = ILCreateFromPathW(path_.c_str())) {
                *ppidl = made;
                return S_OK;
            }
        }
        if (idList_.empty()) return S_FALSE;
        auto* copy = static_cast<BYTE*>(CoTaskMemAlloc(idList_.size()));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, idList_.data(), idList_.size());
        *ppidl = reinterpret_cast<PIDLIST_ABSOLUTE>(copy);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE pidl) override {
        if (!pidl) return E_INVALIDARG;
        const std::size_t n = ListBytes(pidl);
        idList_.assign(reinterpret_cast<const BYTE*>(pidl),
                       reinterpret_cast<const BYTE*>(pidl) + n);
        WCHAR buffer[MAX_PATH] = {};
        path_ = SHGetPathFromIDListW(pidl, buffer) ? buffer : u"";
        dirty_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR pszName, int cch) override {
        return CopyText(description_, pszName, cch);
    }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR pszName) override {
        return SetText(&description_, pszName);
    }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR pszDir, int cch) override {
        return CopyText(workingDir_, pszDir, cch);
    }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR pszDir) override {
        return SetText(&workingDir_, pszDir);
    }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR pszArgs, int cch) override {
        return CopyText(arguments_, pszArgs, cch);
    }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR pszArgs) override {
        return SetText(&arguments_, pszArgs);
    }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD* pwHotkey) override {
        if (!pwHotkey) return E_INVALIDARG;
        *pwHotkey = hotkey_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD wHotkey) override {
        hotkey_ = wHotkey;
        dirty_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int* piShowCmd) override {
        if (!piShowCmd) return E_INVALIDARG;
        *piShowCmd = showCmd_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int iShowCmd) override {
        showCmd_ = iShowCmd;
        dirty_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) override {
        if (piIcon) *piIcon = iconIndex_;
        return CopyText(icon_, pszIconPath, cch);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR pszIconPath, int iIcon) override {
        iconIndex_ = iIcon;
        return SetText(&icon_, pszIconPath);
    }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR pszPathRel, DWORD) override {
        return SetText(&relativePath_, pszPathRel);
    }
    // The target must exist; a link whose target is gone is not resolved
    // (no search for a moved target).
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override {
        if (path_.empty()) return idList_.empty() ? E_FAIL : S_OK;
        return GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES
                   ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                   : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR pszFile) override {
        if (!pszFile) return E_INVALIDARG;
        std::u16string full;
        DWORD n = GetFullPathNameW(pszFile, 0, nullptr, nullptr);
        if (n) {
            full.resize(n);
            n = GetFullPathNameW(pszFile, n, full.data(), nullptr);
            full.resize(n);
        }
        path_ = full.empty() ? std::u16string(pszFile) : full;
        idList_.clear();
        if (PIDLIST_ABSOLUTE pidl = ILCreateFromPathW(path_.c_str())) {
            const std::size_t size = ListBytes(pidl);
            idList_.assign(reinterpret_cast<const BYTE*>(pidl),
                           reinterpret_cast<const BYTE*>(pidl) + size);
            CoTaskMemFree(pidl);
        }
        dirty_ = true;
        return S_OK;
    }

    // --- IPersistFile ---
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_INVALIDARG;
        *pClassID = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, DWORD) override {
        if (!pszFileName) return E_INVALIDARG;
        std::vector<BYTE> bytes;
        HRESULT hr = ReadFileBytes(pszFileName, &bytes);
        if (FAILED(hr)) return hr;
        hr = Parse(bytes);
        if (FAILED(hr)) return hr;
        file_ = pszFileName;
        dirty_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR pszFileName, BOOL fRemember) override {
        const std::u16string target = pszFileName ? std::u16string(pszFileName) : file_;
        if (target.empty()) return E_INVALIDARG;
        const std::vector<BYTE> bytes = Serialize();
        HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
        DWORD put = 0;
        const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
        const DWORD error = GetLastError();
        CloseHandle(h);
        if (!ok || put != bytes.size()) {
            DeleteFileW(target.c_str());
            return HRESULT_FROM_WIN32(ok ? ERROR_DISK_FULL : error);
        }
        if (fRemember || !pszFileName) {
            file_ = target;
            dirty_ = false;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName) override {
        if (!ppszFileName) return E_INVALIDARG;
        *ppszFileName = nullptr;
        if (file_.empty()) return S_FALSE;
        auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(2 * (file_.size() + 1)));
        if (!copy) return E_OUTOFMEMORY;
        std::copy(file_.begin(), file_.end(), copy);
        copy[file_.size()] = 0;
        *ppszFileName = copy;
        return S_OK;
    }

private:
    HRESULT SetText(std::u16string* field, LPCWSTR text) {
        if (!text) return E_INVALIDARG;
        *field = text;
        dirty_ = true;
        return S_OK;
    }

    static HRESULT ReadFileBytes(LPCWSTR path, std::vector<BYTE>* bytes) {
        HANDLE h =
            CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
        BYTE buffer[65536];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            if (bytes->size() + got > kMaxLink) {
                CloseHandle(h);
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            }
            bytes->insert(bytes->end(), buffer, buffer + got);
        }
        CloseHandle(h);
        return S_OK;
    }

    HRESULT Parse(const std::vector<BYTE>& bytes) {
        const HRESULT bad = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        Reader r(bytes);
        if (r.U32(0) != kHeaderSize || !r.Has(0, kHeaderSize) ||
            std::memcmp(r.At(4), &CLSID_ShellLink, sizeof(CLSID)) != 0)
            return bad;
        const DWORD flags = r.U32(20);
        iconIndex_ = static_cast<int>(r.U32(56));
        showCmd_ = static_cast<int>(r.U32(60));
        hotkey_ = static_cast<WORD>(r.U16(64));
        std::size_t at = kHeaderSize;
        idList_.clear();
        path_.clear();
        if (flags & kHasIdList) {
            const std::size_t size = r.U16(at);
            if (!r.Has(at + 2, size) || size < 2) return bad;
            idList_.assign(r.At(at + 2), r.At(at + 2) + size);
            // The list must end inside its size.
            std::size_t pos = 0;
            while (pos + 2 <= size) {
                const std::size_t item = idList_[pos] | (idList_[pos + 1] << 8);
                if (item == 0) break;
                if (item < 2 || pos + item > size) return bad;
                pos += item;
            }
            if (pos + 2 > size) return bad;
            idList_.resize(pos + 2);
            at += 2 + size;
        }
        if (flags & kHasLinkInfo) {
            const std::size_t size = r.U32(at);
            const std::size_t header = r.U32(at + 4);
            if (size < 0x1C || !r.Has(at, size) || header < 0x1C || header > size) return bad;
            const DWORD infoFlags = r.U32(at + 8);
            if (infoFlags & kVolumeAndLocalPath) {
                std::u16string base, suffix;
                const std::size_t end = at + size;
                const DWORD baseAt = r.U32(at + 16), suffixAt = r.U32(at + 24);
                bool ok = false;
                if (header >= 0x24 && r.U32(at + 28))
                    ok = r.Wide(at + r.U32(at + 28), end, &base) &&
                         (!r.U32(at + 32) || r.Wide(at + r.U32(at + 32), end, &suffix));
                if (!ok)
                    ok = baseAt && r.Ansi(at + baseAt, end, &base) &&
                         (!suffixAt || r.Ansi(at + suffixAt, end, &suffix));
                if (ok) path_ = base + suffix;
            }
            at += size;
        }
        const bool unicode = (flags & kIsUnicode) != 0;
        for (auto [bit, field] :
             {std::pair{kHasName, &description_}, std::pair{kHasRelativePath, &relativePath_},
              std::pair{kHasWorkingDir, &workingDir_}, std::pair{kHasArguments, &arguments_},
              std::pair{kHasIcon, &icon_}}) {
            field->clear();
            if (!(flags & bit)) continue;
            const std::size_t count = r.U16(at);
            const std::size_t bytesOf = count * (unicode ? 2 : 1);
            if (!r.Has(at + 2, bytesOf)) return bad;
            std::vector<BYTE> text(r.At(at + 2), r.At(at + 2) + bytesOf);
            text.push_back(0);
            text.push_back(0);
            Reader t(text);
            if (unicode)
                t.Wide(0, text.size(), field);
            else
                t.Ansi(0, text.size(), field);
            at += 2 + bytesOf;
        }
        if (path_.empty() && !idList_.empty()) {
            WCHAR buffer[MAX_PATH] = {};
            if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(idList_.data()), buffer))
                path_ = buffer;
        }
        if (path_.empty() && !relativePath_.empty() && !file_.empty()) {
            // Relative to the folder of the link.
            std::u16string joined = file_.substr(0, file_.find_last_of(u'\\') + 1) + relativePath_;
            WCHAR full[MAX_PATH];
            if (GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr)) path_ = full;
        }
        return S_OK;
    }

    std::vector<BYTE> Serialize() const {
        std::vector<BYTE> out;
        DWORD flags = kIsUnicode;
        if (!idList_.empty()) flags |= kHasIdList;
        if (!path_.empty()) flags |= kHasLinkInfo;
        if (!description_.empty()) flags |= kHasName;
        if (!relativePath_.empty()) flags |= kHasRelativePath;
        if (!workingDir_.empty()) flags |= kHasWorkingDir;
        if (!arguments_.empty()) flags |= kHasArguments;
        if (!icon_.empty()) flags |= kHasIcon;
        WIN32_FILE_ATTRIBUTE_DATA target{};
        if (!path_.empty()) GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &target);
        Put32(out, kHeaderSize);
        const auto* clsid = reinterpret_cast<const BYTE*>(&CLSID_ShellLink);
        out.insert(out.end(), clsid, clsid + sizeof(CLSID));
        Put32(out, flags);
        Put32(out, target.dwFileAttributes);
        for (const FILETIME& t :
             {target.ftCreationTime, target.ftLastAccessTime, target.ftLastWriteTime}) {
            Put32(out, t.dwLowDateTime);
            Put32(out, t.dwHighDateTime);
        }
        Put32(out, target.nFileSizeLow);
        Put32(out, static_cast<DWORD>(iconIndex_));
        Put32(out, static_cast<DWORD>(showCmd_));
        Put16(out, hotkey_);
        Put16(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        if (!idList_.empty()) {
            Put16(out, static_cast<unsigned>(idList_.size()));
            out.insert(out.end(), idList_.begin(), idList_.end());
        }
        if (!path_.empty()) AppendLinkInfo(out);
        for (const std::u16string* text :
             {&description_, &relativePath_, &workingDir_, &arguments_, &icon_}) {
            if (text->empty()) continue;
            Put16(out, static_cast<unsigned>(text->size()));
            for (char16_t c : *text) Put16(out, c);
        }
        Put32(out, 0);  // the terminal block of the extra data
        return out;
    }

    // LinkInfo with a VolumeID and the local base path, ANSI and Unicode.
    void AppendLinkInfo(std::vector<BYTE>& out) const {
        const std::size_t start = out.size();
        const DWORD header = 0x24;
        std::vector<BYTE> volume;
        const std::u16string root =
            path_.size() >= 3 && path_[1] == u':' ? path_.substr(0, 3) : u"";
        DWORD serial = 0;
        WCHAR label[MAX_PATH] = {};
        if (!root.empty())
            GetVolumeInformationW(root.c_str(), label, MAX_PATH, &serial, nullptr, nullptr, nullptr,
                                  0);
        Put32(volume, 0);  // size, set below
        Put32(volume, root.empty() ? DRIVE_UNKNOWN : GetDriveTypeW(root.c_str()));
        Put32(volume, serial);
        Put32(volume, 0x10);  // the label follows, in ANSI
        std::string ansiLabel;
        for (const WCHAR* p = label; *p; ++p) ansiLabel += *p < 0x80 ? static_cast<char>(*p) : '?';
        volume.insert(volume.end(), ansiLabel.begin(), ansiLabel.end());
        volume.push_back(0);
        Set32(volume, 0, static_cast<DWORD>(volume.size()));
        std::string ansiPath;
        const int n = WideCharToMultiByte(CP_ACP, 0, path_.data(), static_cast<int>(path_.size()),
                                          nullptr, 0, nullptr, nullptr);
        ansiPath.resize(static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0)
            WideCharToMultiByte(CP_ACP, 0, path_.data(), static_cast<int>(path_.size()),
                                ansiPath.data(), n, nullptr, nullptr);
        const DWORD volumeAt = header;
        const DWORD baseAt = volumeAt + static_cast<DWORD>(volume.size());
        const DWORD suffixAt = baseAt + static_cast<DWORD>(ansiPath.size()) + 1;
        const DWORD baseWideAt = suffixAt + 1;
        const DWORD suffixWideAt = baseWideAt + 2 * static_cast<DWORD>(path_.size() + 1);
        const DWORD size = suffixWideAt + 2;
        Put32(out, size);
        Put32(out, header);
        Put32(out, kVolumeAndLocalPath);
        Put32(out, volumeAt);
        Put32(out, baseAt);
        Put32(out, 0);  // no network part
        Put32(out, suffixAt);
        Put32(out, baseWideAt);
        Put32(out, suffixWideAt);
        out.insert(out.end(), volume.begin(), volume.end());
        out.insert(out.end(), ansiPath.begin(), ansiPath.end());
        out.push_back(0);
        out.push_back(0);  // the empty common path suffix
        for (char16_t c : path_) Put16(out, c);
        Put16(out, 0);
        Put16(out, 0);
        (void)start;
    }

    std::atomic<ULONG> refs_{1};
    std::vector<BYTE> idList_;
    std::u16string path_, description_, relativePath_, workingDir_, arguments_, icon_, file_;
    int iconIndex_ = 0;
    int showCmd_ = 1;  // SW_SHOWNORMAL
    WORD hotkey_ = 0;
    bool dirty_ = false;
};

HRESULT MakeShellLink(REFIID riid, void** ppv) {
    auto* link = new ShellLink;
    const HRESULT hr = link->QueryInterface(riid, ppv);
    link->Release();
    return hr;
}

const bool g_registered = RegisterComClass(CLSID_ShellLink, &MakeShellLink);

}  // namespace

HRESULT LoadShellLink(const std::u16string& path, REFIID riid, void** ppv) {
    IPersistFile* file = nullptr;
    HRESULT hr = MakeShellLink(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (FAILED(hr)) return hr;
    hr = file->Load(path.c_str(), 0);
    if (SUCCEEDED(hr)) hr = file->QueryInterface(riid, ppv);
    file->Release();
    return hr;
}

}  // namespace winsys::shell
