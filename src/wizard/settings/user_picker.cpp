#include "wizard/settings/user_picker.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/services/specification.h"
#include "core/error.h"
#include "logging/logging.h"
#include "winsys/objsel.h"

WI_SOURCE_FILE("enterprise/installer/impl/dialogs/common_dialogs");

namespace EnterpriseInstaller {

namespace {

constexpr ULONG kScopeTypes = 0x37F;  // every scope but the workgroup
constexpr ULONG kScopeFlags = 0x63;
constexpr ULONG kScopeFlagGroups = 0x80;
constexpr ULONG kFilterGroups = 0x80;
constexpr ULONG kDownlevelFilterWithGroups = 0x80008005;

[[noreturn]] void Fail(std::uint32_t line) {
    throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::SelectUsers", line));
}

void LogWarning(const std::string& text) {
    Logging::WriteText(nullptr, Logging::WARNING, text.data(), text.size());
}

// Releases the interface when it goes.
template <class T>
struct ComHolder {
    T* p = nullptr;
    ~ComHolder() {
        if (p) p->Release();
    }
};

// Unlocks the global memory when it goes.
struct GlobalHolder {
    HGLOBAL global;
    ~GlobalHolder() { GlobalUnlock(global); }
};

// Releases the medium when it was filled in.
struct StdMedium {
    STGMEDIUM medium{};
    ~StdMedium() {
        if (medium.tymed) ReleaseStgMedium(&medium);
    }
};

// The NUL-terminated text at p when it lies wholly inside the block.
bool TextInBlock(const unsigned char* begin, std::size_t size, const char16_t* p,
                 std::u16string& out) {
    if (!p) {
        out.clear();
        return true;
    }
    const auto* at = reinterpret_cast<const unsigned char*>(p);
    if (at < begin || at >= begin + size) return false;
    const std::size_t offset = static_cast<std::size_t>(at - begin);
    if (offset % sizeof(char16_t) != 0) return false;
    out.clear();
    for (std::size_t i = offset; i + sizeof(char16_t) <= size; i += sizeof(char16_t)) {
        char16_t c;
        std::memcpy(&c, begin + i, sizeof c);
        if (c == 0) return true;
        out.push_back(c);
    }
    return false;
}

// "domain\user" from ".../domain/user".
std::u16string AccountOfPath(const std::u16string& path) {
    const std::size_t last = path.rfind(u'/');
    if (last == std::u16string::npos || last == 0) Fail(135);
    const std::size_t before = path.rfind(u'/', last - 1);
    if (before == std::u16string::npos) Fail(137);
    return path.substr(before + 1, last - before - 1) + u"\\" + path.substr(last + 1);
}

}  // namespace

bool SelectUsers(HWND parent, std::vector<SelectedUser>& users, bool includeGroups,
                 bool allowSeveral) {
    ComHolder<IDsObjectPicker> picker;
    if (FAILED(CoCreateInstance(CLSID_DsObjectPicker, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IDsObjectPicker, reinterpret_cast<void**>(&picker.p))) ||
        !picker.p)
        Fail(95);

    DSOP_SCOPE_INIT_INFO scope{};
    scope.cbSize = sizeof scope;
    scope.flType = kScopeTypes;
    scope.flScope = kScopeFlags | (includeGroups ? kScopeFlagGroups : 0);
    scope.FilterFlags.Uplevel.flBothModes = DSOP_FILTER_USERS | (includeGroups ? kFilterGroups : 0);
    scope.FilterFlags.flDownlevel =
        includeGroups ? kDownlevelFilterWithGroups : DSOP_DOWNLEVEL_FILTER_USERS;
    scope.hr = E_UNEXPECTED;
    DSOP_INIT_INFO info{};
    info.cbSize = sizeof info;
    info.cDsScopeInfos = 1;
    info.aDsScopeInfos = &scope;
    info.flOptions = allowSeveral ? DSOP_FLAG_MULTISELECT : 0;
    if (picker.p->Initialize(&info) != S_OK) Fail(100);

    ComHolder<IDataObject> data;
    if (picker.p->InvokeDialog(parent, &data.p) != S_OK || !data.p) return false;

    const UINT format = RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST);
    if (!format) Fail(116);
    FORMATETC request{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1,
                      TYMED_HGLOBAL};
    StdMedium medium;
    if (data.p->GetData(&request, &medium.medium) != S_OK) Fail(119);
    const std::size_t size = GlobalSize(medium.medium.hGlobal);
    auto* begin = static_cast<const unsigned char*>(GlobalLock(medium.medium.hGlobal));
    if (!begin) Fail(122);
    GlobalHolder lock{medium.medium.hGlobal};

    // The list is outside input: its count must fit the block it came in.
    const std::size_t header = offsetof(DS_SELECTION_LIST, aDsSelection);
    if (size < header) {
        LogWarning("The account picker returned a selection list shorter than its header.");
        return false;
    }
    DS_SELECTION_LIST head;
    std::memcpy(&head, begin, header);
    if (head.cItems > (size - header) / sizeof(DS_SELECTION)) {
        LogWarning("The account picker returned a selection list of " + std::to_string(size) +
                   " bytes that counts " + std::to_string(head.cItems) + " objects.");
        return false;
    }
    std::vector<SelectedUser> chosen;
    for (ULONG i = 0; i < head.cItems; ++i) {
        DS_SELECTION item;
        std::memcpy(&item, begin + header + i * sizeof(DS_SELECTION), sizeof item);
        SelectedUser user;
        std::u16string path;
        if (!TextInBlock(begin, size, reinterpret_cast<const char16_t*>(item.pwzName), user.name) ||
            !TextInBlock(begin, size, reinterpret_cast<const char16_t*>(item.pwzADsPath), path) ||
            !TextInBlock(begin, size, reinterpret_cast<const char16_t*>(item.pwzUPN),
                         user.userPrincipalName)) {
            LogWarning("The account picker returned a selection whose texts lie outside it.");
            return false;
        }
        user.account = AccountOfPath(path);
        chosen.push_back(std::move(user));
    }
    users = std::move(chosen);
    return true;
}

}  // namespace EnterpriseInstaller
