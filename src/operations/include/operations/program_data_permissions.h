// The ownership check of the product's folder under the common application
// data folder, and the membership test it uses.
#pragma once

#include <string>
#include <vector>

#include "app/services/inspection.h"
#include "core/error.h"

namespace EnterpriseInstaller {

constexpr std::uint32_t kIssueFolderIsLink = 0x03100010;
constexpr std::uint32_t kIssueFolderNotByAdministrator = 0x03100011;

// A member of a group: kind 0 user, 1 group, other values other accounts.
struct GroupMember {
    std::u16string name;
    int kind = 0;
    std::u16string sid;
};

// Whether the account of the SID (text form) is a member of the group,
// directly or through nested local and domain groups. Failures count as
// not a member. A group met again inside itself is not walked twice.
bool IsGroupMember(const std::u16string& sid, const std::u16string& group);
// The users of a domain group on a server (a domain or a controller), each
// with the SID of the account of that name; the query's error is returned.
Common::Error GetGlobalGroupMembers(const std::u16string& server, const std::u16string& group,
                                    std::vector<GroupMember>& members);

class ProgramDataPermissionsInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "ProgramDataPermissionsInspector"; }
};

}  // namespace EnterpriseInstaller
