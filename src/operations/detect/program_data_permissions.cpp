/*
 * Checks that the common application-data folder is a real directory owned by an administrator.
 * The inspector opens the folder, rejects links, reads the owner's SID and accepts the built-in
 * Administrators group or LocalSystem at once. For another owner it searches the Administrators
 * group, following nested local and domain groups and keeping a set of visited names so that the
 * search ends. A query that fails during the search counts as no membership, so such an owner is
 * reported as an error.
 */
#include "operations/program_data_permissions.h"

#include <list>
#include <memory>
#include <set>

#include "core/format.h"
#include "fs/file_object.h"
#include "fs/tree_utils.h"
#include "inspection/issue_text.h"
#include "operations/messages.h"
#include "platform/accounts.h"
#include "platform/permissions.h"
#include "platform/security.h"
#include "platform/win_utils.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/installer/impl/program_data_permissions");

namespace EnterpriseInstaller {
namespace {

using Detail::FormatLine;
using Detail::LogInformation;
using Detail::Narrow;

// Owners are compared by SID because account names differ between Windows languages; the SIDs of
// these two accounts are fixed.
constexpr char16_t kAdministratorsSid[] = u"S-1-5-32-544";
constexpr char16_t kLocalSystemSid[] = u"S-1-5-18";
constexpr std::uint32_t kErrGroupNotFound = 0x00140BBF;
constexpr std::uint32_t kErrNoSuchAlias = 0x00140BC3;

// A null SID or a failed conversion gives an empty text instead of an error.
std::u16string SidText(PSID sid) {
    WCHAR buffer[256] = {};
    return sid && Windows::ConvertSidToString(buffer, sid) ? std::u16string(buffer)
                                                           : std::u16string();
}

// Folds only A to Z, so that group names differing in the case of these letters count as one in
// the visited set.
std::u16string Folded(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return text;
}

void LogError(const std::string& line, const Common::Error& error) {
    LogInformation(line + "\n" + Narrow(error.ToString()));
}

bool IsMember(const std::u16string& sid, const std::u16string& group,
              std::set<std::u16string>& visited);

// The members of a domain group, asked of the domain and then of its
// controller; false when neither answers.
bool GlobalMembers(const std::u16string& group, std::vector<GroupMember>& members) {
    std::u16string joined, name, domain;
    // Splits the group into the domain and the bare name that the domain queries take separately.
    InstSupp::JoinDomainAndUser(group, joined, name, domain);
    LogInformation(FormatLine("Trying to get members of global group '{0}\\{1}'.",
                              {Narrow(domain), Narrow(name)}));
    const std::string failed =
        FormatLine("Failed to get members of global group '{0}\\{1}' with error:",
                   {Narrow(domain), Narrow(name)});
    // The domain name is tried as the server first; the controller is looked up only if that
    // fails.
    Common::Error e = GetGlobalGroupMembers(domain, name, members);
    if (!e) return true;
    LogError(failed, e);
    std::u16string controller;
    if (Common::Error dc = Windows::DsGetDCName(domain, nullptr, controller)) {
        LogInformation(
            FormatLine("Failed to get domain controller name for domain '{0}' with error:\n{1}",
                       {Narrow(domain), Narrow(dc.ToString())}));
        return false;
    }
    if (controller.empty()) {
        LogInformation("Domain Controller name is empty.");
        return false;
    }
    LogInformation(FormatLine("Domain controller name is '{0}'.", {Narrow(controller)}));
    LogInformation(FormatLine("Trying to get members of global group '{0}\\{1}'.",
                              {Narrow(controller), Narrow(name)}));
    // GetGlobalGroupMembers appends, so the vector is emptied to keep the second answer free of
    // anything from the first.
    members.clear();
    e = GetGlobalGroupMembers(controller, name, members);
    if (!e) return true;
    LogError(FormatLine("Failed to get members of global group '{0}\\{1}' with error:",
                        {Narrow(controller), Narrow(name)}),
             e);
    return false;
}

// Searches depth first and stops at the first match. False means not found, but also an empty
// name, a group already visited or a failed query. The visited set is shared by the whole search:
// if A contains B and C, and both contain D, then D is read once.
bool IsMember(const std::u16string& sid, const std::u16string& group,
              std::set<std::u16string>& visited) {
    if (group.empty()) {
        LogInformation("group name is empty");
        return false;
    }
    // A group nested in itself (directly or through others) would never end.
    if (!visited.insert(Folded(group)).second) return false;
    LogInformation(FormatLine("Processing group '{0}'", {Narrow(group)}));
    std::vector<GroupMember> members;
    std::list<Windows::LocalGroupMember> local;
    if (Common::Error e = Windows::LocalGroupGetMembers(nullptr, group, local)) {
        // Only these two codes say that the group is not local and lead on to the domain. Any
        // other error ends the search of this group.
        if (e.GetCode() != kErrGroupNotFound && e.GetCode() != kErrNoSuchAlias) {
            LogInformation(FormatLine("Failed to get members of local group '{0}'.\n{1}",
                                      {Narrow(group), Narrow(e.ToString())}));
            return false;
        }
        LogInformation(
            FormatLine("No local group '{0}' found. Processing global groups.", {Narrow(group)}));
        if (!GlobalMembers(group, members)) return false;
    } else {
        // Brings local members into the same form as domain members, so that one loop handles
        // both.
        for (const auto& m : local)
            members.push_back({m.Name(), static_cast<int>(m.Kind()), SidText(m.Sid())});
    }
    LogInformation(FormatLine("found {0} members of '{1}' group.",
                              {std::to_string(members.size()), Narrow(group)}));
    for (const auto& member : members) {
        LogInformation(
            FormatLine("processing member: {0}\n  SID: {1}\n  type: {2}",
                       {Narrow(member.name), Narrow(member.sid), std::to_string(member.kind)}));
        // Kind 0 is a user and is compared by SID, kind 1 is a group and is searched by name, and
        // other kinds are skipped.
        if (member.kind == 0) {
            if (member.sid == sid) {
                LogInformation(FormatLine("user is a member of '{0}' group.", {Narrow(group)}));
                return true;
            }
        } else if (member.kind == 1) {
            // A miss in the nested group does not end the loop; the remaining members are still
            // examined.
            if (IsMember(sid, member.name, visited)) return true;
        } else {
            LogInformation(
                FormatLine("{0} is not a user or a group. Skipping.", {Narrow(member.name)}));
        }
    }
    return false;
}

}  // namespace

// Each call starts with an empty visited set, so an earlier search cannot hide a group from this
// one.
bool IsGroupMember(const std::u16string& sid, const std::u16string& group) {
    std::set<std::u16string> visited;
    return IsMember(sid, group, visited);
}

// Adds the users of a domain group to members without clearing it. Each gets kind 0, so IsMember
// compares them and never descends into them. On an error nothing is added.
Common::Error GetGlobalGroupMembers(const std::u16string& server, const std::u16string& group,
                                    std::vector<GroupMember>& members) {
    std::list<std::u16string> names;
    if (Common::Error e = Windows::GlobalGroupGetUsers(server.c_str(), group, names)) return e;
    for (const auto& name : names) {
        PSID sid = Windows::GetAccountSid(nullptr, name.c_str());
        members.push_back({name, 0, SidText(sid)});
        // The SID is a block of the process heap owned by this loop; it is freed only after its
        // text has been made.
        if (sid) HeapFree(GetProcessHeap(), 0, sid);
    }
    return Common::Error();
}

void ProgramDataPermissionsInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    const std::u16string path = InstSupp::GetCommonAppDataDirectoryPath();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Without a folder there is no owner to judge, so the inspection ends without an issue.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        LogInformation("directory is not exists. Nothing to do.");
        return;
    }
    LogInformation(FormatLine("directory path: '{0}'.", {Narrow(path)}));

    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    std::unique_ptr<rio_dir> folder(current->OpenDir(path.c_str()));
    // Failures to open or read the folder are thrown, not reported as issues. The error is taken
    // from the object whose call failed: current here, the folder or its iterator below.
    if (!folder) throw current->TakeLastError();
    std::unique_ptr<i_dir::iterator> self(folder->GetSelfIterator());
    if (!self || !self->IsOk()) throw folder->TakeLastError();
    const std::uint32_t kind = self->GetKind();
    // A link is rejected before the owner is read, since the owner of the link would say nothing
    // about the directory it leads to.
    if (kind == EntryKind::kDirSymLink || kind == EntryKind::kDirReparsePoint) {
        consumer.Consume(Issue(
            kSeverityError, kIssueFolderIsLink,
            Common::FormatMessage(Detail::MessageText(InspectorMessages::kFolderIsLink), path)));
        return;
    }
    const char16_t* ownerText = self->GetOwnerSid();
    if (!ownerText) throw self->TakeLastError();
    const std::u16string owner = ownerText;
    const std::u16string name = Windows::GetAccountNameFromSidString(owner.c_str());
    LogInformation(FormatLine("owner: '{0}', SID: '{1}'.", {Narrow(name), Narrow(owner)}));
    if (owner == kAdministratorsSid) {
        LogInformation("owner is built-in Administrators group.");
        return;
    }
    if (owner == kLocalSystemSid) {
        LogInformation("folder owner is a LocalSystem.");
        return;
    }
    std::u16string group = Windows::GetAccountNameFromSidString(kAdministratorsSid);
    LogInformation(FormatLine("built-in administrators group: '{0}'.", {Narrow(group)}));
    if (!group.empty()) {
        const std::size_t slash = group.find(u'\\');
        // Drops the domain part, as the local group query takes a bare name: in
        // "BUILTIN\Administrators" the slash is at 7, so 8 characters go and "Administrators"
        // remains.
        if (slash != std::u16string::npos) group.erase(0, slash + 1);
        if (IsGroupMember(owner, group)) return;
    }
    // Reached when the owner was not found in the group, and also when the group's name could not
    // be resolved.
    consumer.Consume(
        Issue(kSeverityError, kIssueFolderNotByAdministrator,
              Common::FormatMessage(
                  Detail::MessageText(InspectorMessages::kFolderNotByAdministrator), path)));
}

}  // namespace EnterpriseInstaller
