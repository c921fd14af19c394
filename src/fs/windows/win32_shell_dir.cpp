// The shell namespace directory: special folders and their file-system
// folders.
#include "fs/win32_shell_dir.h"

#include <memory>
#include <new>

#include "fs/winnt_dir.h"

WI_SOURCE_FILE("core/file/windows/win32_shell");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace {

constexpr std::uint32_t kGSYP = MakeIoctlCode('G', 'S', 'Y', 'P');
constexpr std::uint32_t kSPWD = MakeIoctlCode('S', 'P', 'W', 'D');

// An error of a failed shell call: a Win32-facility HRESULT is mapped like a
// Windows error; the HRESULT is the cause.
Common::Error MakeFileErrorFromHResult(const Common::ErrorLocation& location,
                                       std::uint32_t defaultCode, HRESULT hr) {
    std::uint32_t code = defaultCode;
    const char16_t* message = FileErrors::Message(defaultCode);
    const std::uint32_t u = static_cast<std::uint32_t>(hr);
    if ((u >> 16) == 0x8007u) MapWindowsFileError(u & 0xFFFFu, code, message);
    Common::Error e = Common::Error::ErrorWithText(location, code, message);
    e.AddHResult(hr);
    return e;
}

std::u16string WithBackslash(std::u16string path) {
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    return path;
}

}  // namespace

win32_shell_dir* OpenShellRoot() {
    char16_t desktop[MAX_PATH] = {};
    std::u16string path;
    if (SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_DONT_VERIFY, nullptr,
                         SHGFP_TYPE_CURRENT, desktop) == S_OK)
        path = WithBackslash(desktop);
    return new (std::nothrow) win32_shell_dir(std::move(path));
}

si_file* win32_shell_dir::OpenI(const file_identifier*, bool) {
    RecordError(AT("win32_shell_dir::OpenI"), FileErrors::kNotSupported);
    return nullptr;
}
si_file* win32_shell_dir::OpenI(const iterator*, bool) {
    RecordError(AT("win32_shell_dir::OpenI"), FileErrors::kNotSupported);
    return nullptr;
}
si_file* win32_shell_dir::OpenI(const char16_t*, bool) {
    RecordError(AT("win32_shell_dir::OpenI"), FileErrors::kNotSupported);
    return nullptr;
}

i_dir* win32_shell_dir::OpenSelf() {
    std::unique_ptr<winnt_dir> root(new winnt_dir(u"", token_holder()));
    i_dir* dir = m_path.empty() ? nullptr : root->OpenDir(m_path.c_str());
    if (m_path.empty())
        RecordError(AT("win32_shell_dir::OpenSelf"), FileErrors::kOpenError);
    else
        SetError(root->TakeLastError());
    return dir;
}

i_dir* win32_shell_dir::OpenDir(const char16_t* name) {
    if (name && std::u16string(name) == u".") {
        ClearLastError();
        return new win32_shell_dir(m_path);
    }
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return nullptr;
    i_dir* dir = self->OpenDir(name);
    SetError(self->TakeLastError());
    return dir;
}

i_dir* win32_shell_dir::OpenDir(const file_identifier* id) {
    const char16_t* name = id ? GetIdentifierName(id) : nullptr;
    if (!name) {
        RecordError(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError);
        return nullptr;
    }
    return OpenDir(name);
}

i_dir* win32_shell_dir::OpenDir(const iterator* it) {
    auto* i = const_cast<iterator*>(it);
    const char16_t* name = (i && i->IsOk()) ? i->GetName() : nullptr;
    if (!name) {
        RecordError(AT("win32_shell_dir::OpenDir"), FileErrors::kOpenError);
        return nullptr;
    }
    return OpenDir(name);
}

i_dir* win32_shell_dir::OpenDirOfPath(const char16_t** path) {
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return nullptr;
    i_dir* dir = self->OpenDirOfPath(path);
    SetError(self->TakeLastError());
    return dir;
}

i_dir* win32_shell_dir::OpenSpecialDir(std::uint32_t kind) {
    int csidl;
    switch (kind) {
        case EntryKind::kCommonAppData:
        case EntryKind::kCommonAppData2:
            csidl = CSIDL_COMMON_APPDATA;
            break;
        case EntryKind::kUserAppData:
            csidl = CSIDL_APPDATA;
            break;
        case EntryKind::kUserLocalAppData:
            csidl = CSIDL_LOCAL_APPDATA;
            break;
        case EntryKind::kUserDesktop:
            csidl = CSIDL_DESKTOPDIRECTORY;
            break;
        case EntryKind::kUserDocuments:
            csidl = CSIDL_PERSONAL;
            break;
        case EntryKind::kMachineRoot:
            // My Computer has no file-system path.
            ClearLastError();
            return new win32_shell_dir(u"");
        default:
            RecordError(AT("win32_shell_dir::OpenSpecialDir"), FileErrors::kNotSupported);
            return nullptr;
    }
    char16_t buffer[MAX_PATH] = {};
    const HRESULT hr =
        SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer);
    if (hr != S_OK) {
        SetError(MakeFileErrorFromHResult(AT("win32_shell_dir::OpenSpecialDir"),
                                          FileErrors::kOpenError, hr));
        return nullptr;
    }
    ClearLastError();
    return new win32_shell_dir(WithBackslash(buffer));
}

i_dir::iterator* win32_shell_dir::GetIterator(const file_identifier* id) {
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return nullptr;
    iterator* it = self->GetIterator(id);
    SetError(self->TakeLastError());
    return it;
}

i_dir::iterator* win32_shell_dir::GetIterator(const char16_t* name) {
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return nullptr;
    iterator* it = self->GetIterator(name);
    SetError(self->TakeLastError());
    return it;
}

i_dir::iterator* win32_shell_dir::GetIterator() {
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return nullptr;
    iterator* it = self->GetIterator();
    SetError(self->TakeLastError());
    return it;
}

i_dir::iterator* win32_shell_dir::GetSelfIterator() {
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return nullptr;
    iterator* it = self->GetSelfIterator();
    SetError(self->TakeLastError());
    return it;
}

int win32_shell_dir::GetRelation(i_dir* other) {
    if (other == nullptr) return 2;
    if (other == this) return 0;
    const char16_t* p = other->GetPath();
    if (p == nullptr || m_path.empty()) return 2;
    std::u16string o(p);
    if (o.size() < m_path.size()) return 2;
    if (CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, m_path.c_str(),
                       static_cast<int>(m_path.size()), o.c_str(),
                       static_cast<int>(m_path.size())) != CSTR_EQUAL)
        return 2;
    return o.size() > m_path.size() ? 1 : 0;
}

int win32_shell_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    const char16_t* na = a ? GetIdentifierName(a) : nullptr;
    const char16_t* nb = b ? GetIdentifierName(b) : nullptr;
    return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, na ? na : u"", -1, nb ? nb : u"",
                          -1) -
           2;
}

std::uint32_t win32_shell_dir::GetDriveKind() {
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return EntryKind::kUnknownDrive;
    return self->GetDriveKind();
}

void win32_shell_dir::GetDriveSize(std::uint64_t* total, std::uint64_t* free,
                                   std::uint64_t* available) {
    if (total) *total = 0;
    if (free) *free = 0;
    if (available) *available = 0;
    std::unique_ptr<i_dir> self(OpenSelf());
    if (!self) return;
    self->GetDriveSize(total, free, available);
    SetError(self->TakeLastError());
}

void win32_shell_dir::IOCTL(ioctl_request* request) {
    if (request && request->code == kGSYP) {
        reinterpret_cast<ioctl_gsyp*>(request)->path = m_path.c_str();
        ClearLastError();
        return;
    }
    if (request && request->code == kSPWD) {
        std::unique_ptr<i_dir> self(OpenSelf());
        if (!self) self.reset(new winnt_dir(u"", token_holder()));
        self->IOCTL(request);
        SetError(self->TakeLastError());
        return;
    }
    i_dir::IOCTL(request);
}
