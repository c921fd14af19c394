// The product's group names and the check of the SHA-2 code-signing update.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/win_utils.h"

// Component id -> the Windows groups the component needs, in order.
const std::map<std::u16string, std::vector<std::u16string>>& ComponentGroupNames();

namespace UsersAndGroups {

constexpr std::uint32_t kErrComputerName = 0x02F60006;

// The group's name as it appears on this machine ("<DNS host> $ <name>" on a
// domain controller).
std::u16string GetGroupName(const std::u16string& group);
// Whether the group exists; a name that does not resolve is missing.
bool GroupExists(const std::u16string& group);

}  // namespace UsersAndGroups

namespace Sha2Support {

constexpr std::uint32_t kErrMissingOn60 = 0x02FC0901;
constexpr std::uint32_t kErrMissingOn61 = 0x02FC0902;
constexpr std::uint32_t kErrDetection = 0x02FC0903;

// Raises when Windows 6.0 SP2+ or 6.1 SP1+ lacks the SHA-2 update; `query`
// answers the hotfix list.
void CheckKbInstalled(InstSupp::HotfixQuery& query);
// The same over the machine's WMI.
void CheckKbInstalled();

}  // namespace Sha2Support
