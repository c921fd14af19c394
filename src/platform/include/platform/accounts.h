// Users, groups and domain controllers through Netapi32 (loaded at run
// time) and the machine's domain role. The list functions append to the
// caller's list and return an error (empty for success); only IsRODC throws.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/error.h"
#include "winsys/windows.h"

namespace Windows {

// Error codes (module 0x14).
constexpr std::uint32_t kNetApiLoadFailed = 0x140001;
constexpr std::uint32_t kNetApiFunctionMissing = 0x140002;
constexpr std::uint32_t kNetApiOutOfMemory = 0x140003;
constexpr std::uint32_t kNetApiStatus = 0x140BB8;
constexpr std::uint32_t kNetApiDcName = 0x140BB9;
constexpr std::uint32_t kNetApiBufferFree = 0x140BBC;
constexpr std::uint32_t kRodcQueryFailed = 0x141F40;
constexpr std::uint32_t kRodcNoInformation = 0x141F41;

enum LocalGroupMemberKind : std::uint32_t {
    LocalGroupMemberUser = 0,
    LocalGroupMemberGroup = 1,
    LocalGroupMemberWellKnownGroup = 2,
    LocalGroupMemberDeletedAccount = 3,
    LocalGroupMemberUnknown = 4,
};

// One member of a local group; owns a private copy of its SID.
class LocalGroupMember {
public:
    LocalGroupMember(PSID sid, LocalGroupMemberKind kind, std::u16string name)
        : sid_(sid), kind_(kind), name_(std::move(name)) {}
    LocalGroupMember(const LocalGroupMember&) = delete;
    LocalGroupMember& operator=(const LocalGroupMember&) = delete;
    LocalGroupMember(LocalGroupMember&& other) noexcept
        : sid_(other.sid_), kind_(other.kind_), name_(std::move(other.name_)) {
        other.sid_ = nullptr;
    }
    ~LocalGroupMember();

    PSID Sid() const { return sid_; }
    LocalGroupMemberKind Kind() const { return kind_; }
    // "DOMAIN\name" as Netapi32 reports it.
    const std::u16string& Name() const { return name_; }

private:
    PSID sid_;
    LocalGroupMemberKind kind_;
    std::u16string name_;
};

// The kind of a SID usage; usages without a kind of their own (domain,
// alias, invalid, computer, label ...) are "unknown".
LocalGroupMemberKind MemberKindOf(SID_NAME_USE use);

Common::Error DsGetDCName(const std::u16string& domain, const char16_t* computer,
                          std::u16string& dcName);
Common::Error GetDCName(std::u16string& dcName);
Common::Error FreeNetApibuffer(void* buffer);
Common::Error GlobalGroupGetUsers(const char16_t* server, const std::u16string& group,
                                  std::list<std::u16string>& names);
Common::Error LocalGetGroups(const char16_t* server, std::list<std::u16string>& names);
Common::Error LocalGroupGetMembers(const char16_t* server, const std::u16string& group,
                                   std::list<LocalGroupMember>& members);
Common::Error LocalUserGroupList(const char16_t* server, const std::u16string& user,
                                 std::list<std::u16string>& names);
Common::Error NetApiStatusToError(const Common::ErrorLocation& location, DWORD status);

// Whether the machine is a read-only domain controller; throws 0x141F40 or
// 0x141F41 when the role cannot be read.
bool IsRODC();
// Whether the machine is a domain controller (product type 2); never throws.
bool IsDomainController();

}  // namespace Windows
