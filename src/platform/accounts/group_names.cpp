// The product's group names on this machine, and the SHA-2 update check.
#include "platform/group_names.h"

#include <list>

#include "core/messages.h"
#include "platform/accounts.h"
#include "platform/hotfix_query.h"

WI_SOURCE_FILE("inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/group_name_utils");

namespace {

constexpr std::uint32_t kMsgComputerName = 5025;
constexpr std::uint32_t kMsgSha2Missing60 = 5393;
constexpr std::uint32_t kMsgSha2Missing61 = 5394;
constexpr std::uint32_t kMsgSha2Detection = 5026;

std::u16string Lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

std::u16string DnsHostName() {
    const auto location = WI_LOCATION_AT("UsersAndGroups::GetGroupName", 40);
    auto fail = [&](DWORD error) {
        Common::Error e = Common::Error::ErrorWithText(location, UsersAndGroups::kErrComputerName,
                                                       Common::GetMessageText(kMsgComputerName));
        e.AddWindowsError(static_cast<std::int32_t>(error));
        return e;
    };
    DWORD size = 0;
    if (GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size)) throw fail(ERROR_MORE_DATA);
    DWORD error = GetLastError();
    if (error != ERROR_MORE_DATA || size == 0) throw fail(error);
    std::vector<char16_t> buffer(size);
    if (GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size) != 1)
        throw fail(ERROR_MORE_DATA);
    return std::u16string(buffer.data(), size);
}

// The Win32 code of the error's system-code cause, or 0.
DWORD Win32CodeOf(const Common::Error& e) {
    for (Common::Error c = e; c.IsSet(); c = c.GetCause()) {
        if (c.GetCode() != 0xFFF0) continue;
        std::uint64_t code = c.GetNumber("code");
        if ((code & 0xFFFF0000u) == 0x80070000u) return static_cast<DWORD>(code & 0xFFFF);
        return 0;
    }
    return 0;
}

}  // namespace

const std::map<std::u16string, std::vector<std::u16string>>& ComponentGroupNames() {
    static const std::map<std::u16string, std::vector<std::u16string>> names = {
        {u"agentCore", {u"Vodav Evurovida"}},
        {u"managementServer", {u"Rizavuz Uzedidevoza Dirovo", u"Zazaduz AzuRovirov Udaze"}},
    };
    return names;
}

namespace UsersAndGroups {

std::u16string GetGroupName(const std::u16string& group) {
    if (!Windows::IsDomainController()) return group;
    return DnsHostName() + u" $ " + group;
}

bool GroupExists(const std::u16string& group) {
    try {
        std::u16string name = GetGroupName(group);
        if (Windows::IsDomainController() || Windows::IsRODC()) {
            InstSupp::GetGroupSid(name);
            return true;
        }
        std::list<std::u16string> groups;
        if (Common::Error e = Windows::LocalGetGroups(nullptr, groups)) throw e;
        for (const auto& g : groups)
            if (Lower(g) == Lower(name)) return true;
        return false;
    } catch (const Common::Error& e) {
        if (Win32CodeOf(e) == ERROR_NONE_MAPPED || e.GetCode() == InstSupp::kErrTrustFailure)
            return false;
        throw;
    }
}

}  // namespace UsersAndGroups

namespace Sha2Support {

void CheckKbInstalled(InstSupp::HotfixQuery& query) {
    using namespace InstSupp::WindowsDiscovering;
    ProductType type;
    (void)type;
    struct Rule {
        VersionRecord equal;
        VersionRecord atLeast;
        const char16_t* second;
        std::uint32_t code;
        std::uint32_t message;
    };
    static const Rule kRules[] = {
        {{6, 0, -1, -1}, {6, 0, 2, 0}, u"KB4039648", kErrMissingOn60, kMsgSha2Missing60},
        {{6, 1, -1, -1}, {6, 1, 1, 0}, u"KB3033929", kErrMissingOn61, kMsgSha2Missing61},
    };
    for (const Rule& rule : kRules) {
        if (!IsVersionEqual(rule.equal) || !IsVersionAtLeast(rule.atLeast)) continue;
        try {
            if (InstSupp::IsKbInstalled(u"KB4474419", query)) return;
            if (InstSupp::IsKbInstalled(rule.second, query)) return;
        } catch (const Common::Error& e) {
            if (e.GetCode() != InstSupp::kErrWmiRequest) throw;
            Common::Error wrapped = Common::Error::ErrorWithText(
                WI_LOCATION_AT("Sha2Support::CheckKbInstalled", 120), kErrDetection,
                Common::GetMessageText(kMsgSha2Detection));
            wrapped.AddCause(e);
            throw wrapped;
        }
        throw Common::Error::ErrorWithText(WI_LOCATION_AT("Sha2Support::CheckKbInstalled", 125),
                                           rule.code, Common::GetMessageText(rule.message));
    }
}

void CheckKbInstalled() {
    InstSupp::WbemHotfixQuery query;
    CheckKbInstalled(query);
}

}  // namespace Sha2Support
