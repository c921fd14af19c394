// The access control of one folder, and the reset of the maker's folder
// under the common application data folder.
#include <set>
#include <vector>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "platform/permissions.h"
#include "platform/win_utils.h"
#include "platform/windows_service.h"

// Reads, changes and writes the access list (DACL) of a folder, and uses this to reset the maker's
// folder under the common application data. A folder object loads the folder's own entries when it
// is built, collects further ones in memory, and writes the list to disk only in ApplyPermissions.
// AppDataPermissions first captures the subfolder whose rights must survive, then rewrites the
// root, then gives the current user access to the log folder. The captured rights are written back
// by its destructor, so the reset is complete only once that object is gone.
WI_SOURCE_FILE("inst_supp/permissions_lib/folder_securable_object");

namespace {

// Not all of these are error texts: the two service messages give the service names to look up,
// and kMsgMaker gives the name of the maker's folder.
constexpr std::uint32_t kMsgReadAcl = 5395, kMsgWriteAcl = 5396, kMsgCreateEntry = 5397,
                        kMsgMergeAcl = 5398, kMsgAddEntry = 5399, kMsgInheritance = 5400,
                        kMsgAccountSid = 5401, kMsgSidText = 5402, kMsgNoDirectory = 5403,
                        kMsgServiceZiv = 5404, kMsgServiceMng = 5405, kMsgMaker = 245;

constexpr DWORD kFullAccess = 0x1F01FF;
const char16_t* const kAdministrators = u"S-1-5-0x20-0x220";

Common::Error TextError(const Common::ErrorLocation& location, std::uint32_t code,
                        std::uint32_t message, const std::vector<std::u16string>& args) {
    return Common::Error::ErrorWithTextFromLocation(
        location, code, Common::FormatW(Common::GetMessageText(message), args));
}

// Takes the error by value and returns it, so that a throw expression can attach the Windows code
// in one step.
Common::Error WithWindowsError(Common::Error e, DWORD error) {
    e.AddWindowsError(static_cast<std::int32_t>(error));
    return e;
}

std::u16string Decimal(DWORD v) {
    return Core::ToWide(std::to_string(v));
}

std::u16string Join(const std::u16string& a, const std::u16string& b) {
    if (a.empty() || a.back() == u'\\') return a + b;
    return a + u"\\" + b;
}

// False for a file of that name too, and when the attributes cannot be read for whatever reason.
bool DirectoryExists(const std::u16string& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string SidText(PSID sid) {
    WCHAR buffer[256] = {};
    return Windows::ConvertSidToString(buffer, sid) ? std::u16string(buffer) : std::u16string();
}

}  // namespace

namespace Permissions {

// Builds the access list for one trustee, passed on to files and subfolders below; nothing is
// collected or written here. A lack of memory and a failed build are both raised as the same
// create-entry error, naming the trustee and the mask.
std::unique_ptr<Windows::SecurityAttributes> CommonSecurableObject::CreateSecurityDescriptor(
    const std::u16string& trustee, DWORD mask) {
    std::unique_ptr<Windows::SecurityAttributes> attributes;
    try {
        attributes = std::make_unique<Windows::SecurityAttributes>(
            trustee.c_str(), mask, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    } catch (const std::bad_alloc&) {
        throw TextError(
            WI_LOCATION_AT("Permissions::CommonSecurableObject::CreateSecurityDescriptor", 60),
            kErrCreateEntry, kMsgCreateEntry, {trustee, Decimal(mask)});
    }
    // The constructor reports failure through Status, so it has to be asked before the object is
    // used. A missing DACL with status 0 is raised as ERROR_INVALID_PARAMETER, so that the error
    // does not carry a success code.
    if (attributes->Status() != 0 || !attributes->Dacl())
        throw WithWindowsError(
            TextError(
                WI_LOCATION_AT("Permissions::CommonSecurableObject::CreateSecurityDescriptor", 65),
                kErrCreateEntry, kMsgCreateEntry, {trustee, Decimal(mask)}),
            attributes->Status() ? attributes->Status() : ERROR_INVALID_PARAMETER);
    return attributes;
}

void CommonSecurableObject::AddPermissions(
    std::unique_ptr<Windows::SecurityAttributes> attributes) {
    // The entries collected so far are merged into the new object, which then takes the place of
    // the old one. The first call has nothing to merge and just stores its argument.
    if (collected_) attributes->MergeDacl(*collected_);
    collected_ = std::move(attributes);
    if (collected_->Status() != 0)
        throw WithWindowsError(
            TextError(WI_LOCATION_AT("Permissions::CommonSecurableObject::AddPermissions", 80),
                      kErrMergeAcl, kMsgMergeAcl, {path_}),
            collected_->Status());
}

// Wraps a failure of either step in an error that names the trustee, the mask and the folder, with
// the inner error as its cause.
void CommonSecurableObject::AddPermissions(const std::u16string& trustee, DWORD mask) {
    try {
        AddPermissions(CreateSecurityDescriptor(trustee, mask));
    } catch (const Common::Error& inner) {
        Common::Error e =
            TextError(WI_LOCATION_AT("Permissions::CommonSecurableObject::AddPermissions", 90),
                      kErrAddEntry, kMsgAddEntry, {trustee, Decimal(mask), path_});
        e.AddCause(inner);
        throw e;
    }
}

// Loads the folder's DACL, finds out whether any entry comes from a parent, and collects the
// folder's own allow entries. Any failure to read these throws, so no half-loaded object can later
// be applied.
FolderSecurableObject::FolderSecurableObject(std::u16string path)
    : CommonSecurableObject(std::move(path)) {
    const auto readLocation =
        WI_LOCATION_AT("Permissions::FolderSecurableObject::FolderSecurableObject", 100);
    // The descriptor may grow between asking its size and reading it
    // (another process adds an entry to the folder): a read that finds the
    // buffer too small is made again with the size it gives, a few times.
    constexpr int kReads = 8;
    DWORD needed = 0;
    std::vector<BYTE> sd;
    // The first pass has an empty buffer and serves to learn the size: if it asks for 120 bytes,
    // the second pass reads with 120.
    for (int read = 1;; ++read) {
        const DWORD size = static_cast<DWORD>(sd.size());
        if (GetFileSecurityW(path_.c_str(), DACL_SECURITY_INFORMATION, size ? sd.data() : nullptr,
                             size, &needed)) {
            if (size) break;
            sd.resize(needed);
            continue;
        }
        const DWORD error = GetLastError();
        // The size query counts as read 1, so with kReads at 8 there are at most seven tries with
        // a buffer before the error is raised.
        if (error != ERROR_INSUFFICIENT_BUFFER || read >= kReads)
            throw WithWindowsError(TextError(readLocation, kErrReadAcl, kMsgReadAcl, {path_}),
                                   error);
        sd.resize(needed);
    }
    BOOL present = FALSE, defaulted = FALSE;
    // Points into sd, as do the entries gathered in own below, so sd must not be resized or
    // destroyed while they are in use.
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted);
    // A missing (null) DACL grants everyone everything; it cannot be
    // restored as an entry list, so it is refused rather than turned into
    // an empty list that would deny everyone.
    if (!present || !dacl)
        throw WithWindowsError(TextError(readLocation, kErrReadAcl, kMsgReadAcl, {path_}),
                               ERROR_INVALID_ACL);

    ACL_SIZE_INFORMATION info{};
    GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation);
    // At least one element, so that data() is a valid pointer for an empty list as well.
    std::vector<INHERITED_FROMW> from(info.AceCount ? info.AceCount : 1);
    GENERIC_MAPPING mapping{0x120089, 0x120116, 0x1200A0, FILE_ALL_ACCESS};
    DWORD status = GetInheritanceSourceW(const_cast<LPWSTR>(path_.c_str()), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION, TRUE, nullptr, 0, dacl, nullptr,
                                         &mapping, from.data());
    if (status != ERROR_SUCCESS) {
        // The system call allocates the ancestor names inside the array, and the vector does not
        // free those; hence the call here and on the normal path.
        FreeInheritedFromArray(from.data(), static_cast<USHORT>(info.AceCount), nullptr);
        throw WithWindowsError(
            TextError(
                WI_LOCATION_AT("Permissions::FolderSecurableObject::FolderSecurableObject", 130),
                kErrInheritanceSource, kMsgInheritance, {path_}),
            status);
    }
    // A gap of 0 without a name marks an entry set on the folder itself, a gap of 1 one from its
    // parent. One inherited entry is enough to make ApplyPermissions leave inheritance on.
    for (DWORD i = 0; i < info.AceCount; ++i)
        if (from[i].GenerationGap > 0 || from[i].AncestorName) inheritsFromParent_ = true;
    FreeInheritedFromArray(from.data(), static_cast<USHORT>(info.AceCount), nullptr);

    // The folder's own entries are the collected list, so applying it
    // unchanged writes back what was read.
    std::vector<std::u16string> trustees;
    std::vector<ACCESS_ALLOWED_ACE*> own;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* p = nullptr;
        if (!GetAce(dacl, i, &p)) continue;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
        // Inherited entries are left out because the system derives them from the parent again
        // when the list is written with inheritance on. The header is common to the entry types;
        // Mask and SidStart are read only after this type check.
        if ((ace->Header.AceFlags & INHERITED_ACE) ||
            ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // The SID lies inside the entry and starts at SidStart, so the address of that field is
        // the SID pointer. trustees[i] and own[i] belong together.
        trustees.push_back(SidText(&ace->SidStart));
        own.push_back(ace);
    }
    for (std::size_t i = 0; i < own.size(); ++i) {
        // Built directly rather than through CreateSecurityDescriptor, which would replace the
        // entry's own inheritance flags with its fixed pair.
        auto next = std::make_unique<Windows::SecurityAttributes>(
            trustees[i].c_str(), own[i]->Mask, own[i]->Header.AceFlags & VALID_INHERIT_FLAGS);
        CommonSecurableObject::AddPermissions(std::move(next));
    }
}

// Writes the owner to disk at once, unlike the entries, which wait for ApplyPermissions. The DACL
// is not touched, as only the owner flag is passed.
void FolderSecurableObject::SetOwner(const std::u16string& trustee) {
    InstSupp::SidHolder owner(trustee);
    DWORD status =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(path_.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, owner.Get(), nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
        throw WithWindowsError(
            TextError(WI_LOCATION_AT("Permissions::FolderSecurableObject::SetOwner", 170),
                      kErrWriteAcl, kMsgWriteAcl, {path_}),
            status);
}

// Drops the loaded entries and turns inheritance off, in memory only. A following ApplyPermissions
// writes a protected list with this one entry plus what was added after the reset.
void FolderSecurableObject::Reset() {
    inheritsFromParent_ = false;
    CommonSecurableObject::Reset();
    AddPermissions(u"S-1-3-0", kFullAccess);
}

// Replaces the folder's whole DACL with the collected list. Protected stops entries from flowing
// in from the parent; unprotected lets the system add the parent's inheritable ones again, which
// is why the constructor did not collect them.
void FolderSecurableObject::ApplyPermissions() {
    SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
    if (!inheritsFromParent_)
        info |= PROTECTED_DACL_SECURITY_INFORMATION;
    else
        info |= UNPROTECTED_DACL_SECURITY_INFORMATION;
    // An empty list is written as an empty ACL, never as a null DACL.
    BYTE empty[sizeof(ACL)] = {};
    PACL dacl = CollectedDacl();
    if (!dacl) {
        InitializeAcl(reinterpret_cast<PACL>(empty), sizeof(empty), ACL_REVISION);
        dacl = reinterpret_cast<PACL>(empty);
    }
    DWORD status = SetNamedSecurityInfoW(const_cast<LPWSTR>(path_.c_str()), SE_FILE_OBJECT, info,
                                         nullptr, nullptr, dacl, nullptr);
    if (status != ERROR_SUCCESS)
        throw WithWindowsError(
            TextError(WI_LOCATION_AT("Permissions::FolderSecurableObject::ApplyPermissions", 195),
                      kErrWriteAcl, kMsgWriteAcl, {path_}),
            status);
}

std::unique_ptr<SecurableObject> CreateFolderSecurableObject(const std::u16string& path) {
    return std::make_unique<FolderSecurableObject>(path);
}

}  // namespace Permissions

namespace InstSupp {

// Returns the maker's folder, not the application data folder itself. Only the latter is created
// on demand; the caller must check that the maker's folder exists.
std::u16string GetCommonAppDataDirectoryPath() {
    WCHAR buffer[MAX_PATH] = {};
    HRESULT hr =
        SHGetFolderPathW(nullptr, 0x23 | 0x8000, nullptr, 0, buffer);  // common app data, created
    if (hr < 0) {
        Common::Error e =
            Common::Error::ErrorWithText(WI_LOCATION_AT("InstSupp::GetCommonAppDataDirectory", 220),
                                         kErrAppDataDirectory, Common::GetMessageText(2422));
        e.AddHResult(hr);
        throw e;
    }
    return Join(buffer, Common::GetMessageText(kMsgMaker));
}

}  // namespace InstSupp

namespace FolderPermissions {

AppDataPermissions::AppDataPermissions(std::shared_ptr<InstSupp::TracerBase> tracer)
    : tracer_(std::move(tracer)), root_(InstSupp::GetCommonAppDataDirectoryPath()) {
    // Traced before the check, so the path is in the log even when the constructor throws.
    Trace(Common::FormatW(u"{0} = {1}", {u"Path", root_}));
    if (!DirectoryExists(root_))
        throw TextError(
            WI_LOCATION_AT("FolderPermissions::AppDataPermissions::AppDataPermissions", 240),
            kErrNoDirectory, kMsgNoDirectory, {root_});
}

void AppDataPermissions::Trace(const std::u16string& text) const {
    if (tracer_) tracer_->Trace(text);
}

// Writes the captured rights back, also when ResetPermissions ended with an exception. Each folder
// has its own try block: a failure is traced, does not stop the next folder, and does not leave
// the destructor, where it would end the program.
AppDataPermissions::~AppDataPermissions() {
    for (auto& object : captured_) {
        try {
            object->ApplyPermissions();
        } catch (const Common::Error& e) {
            Trace(e.ToString());
        }
    }
    captured_.clear();
}

// The order matters: capturing must come before the root is rewritten, because that can change
// what the subfolders inherit. A failed capture is only traced, while a failure on the root or the
// log folder goes to the caller.
void AppDataPermissions::ResetPermissions() {
    static const char16_t* const kKept[] = {u"Vodorer Eruzoz"};
    for (const char16_t* name : kKept) {
        std::u16string path = Join(root_, name);
        try {
            if (DirectoryExists(path))
                captured_.push_back(Permissions::CreateFolderSecurableObject(path));
            else
                Trace(Common::FormatW(u"'{0}' is not exists.", {path}));
        } catch (const Common::Error& e) {
            Trace(e.ToString());
        }
    }
    SetGlobalPermissions();
    std::u16string logs = Join(root_, u"InstallationLogs");
    if (DirectoryExists(logs)) {
        // Loaded after the root was rewritten, so its inheritance flag reflects the new state. The
        // current user is added to the entries already there.
        Permissions::FolderSecurableObject folder(logs);
        folder.AddPermissions(InstSupp::GetCurrentUserSid(), kFullAccess);
        folder.ApplyPermissions();
    } else {
        Trace(Common::FormatW(u"'{0}' is not exist.", {logs}));
    }
}

void AppDataPermissions::SetGlobalPermissions() {
    // A set, so two services that run under the same account lead to one entry.
    std::set<std::u16string> sids{kAdministrators, u"S-1-5-18", u"S-1-5-20"};
    // A service that is not installed adds nothing. Any other failure to
    // learn a service's account stops the reset before anything is written:
    // a protected DACL without that account would lock the product's own
    // service out of its data folder.
    for (std::uint32_t message : {kMsgServiceZiv, kMsgServiceMng}) {
        std::u16string name = Common::GetMessageText(message);
        ServiceSupp::WindowsService service(name);
        if (!service.Exists()) continue;
        std::u16string account = InstSupp::ExpandLocalAccountName(service.GetConfig().account);
        // These two accounts are already covered by the fixed SIDs above and need no lookup.
        if (InstSupp::IsLocalSystemAccount(account) || InstSupp::IsNetworkServiceAccount(account))
            continue;
        PSID sid = Windows::LookupAccountNameSid(account.c_str(), nullptr);
        if (!sid)
            throw WithWindowsError(
                TextError(WI_LOCATION_AT(
                              "FolderPermissions::AppDataPermissions::SetGlobalPermissions", 300),
                          kErrAccountSid, kMsgAccountSid, {account}),
                GetLastError());
        WCHAR text[256] = {};
        bool converted = Windows::ConvertSidToString(text, sid);
        // Saved before HeapFree, which may change the last error; the SID is freed on both paths
        // before a throw is possible.
        DWORD error = GetLastError();
        HeapFree(GetProcessHeap(), 0, sid);
        if (!converted)
            throw WithWindowsError(
                TextError(WI_LOCATION_AT(
                              "FolderPermissions::AppDataPermissions::SetGlobalPermissions", 310),
                          kErrSidText, kMsgSidText, {account}),
                error);
        sids.insert(text);
    }
    Permissions::FolderSecurableObject root(root_);
    // Discards what the constructor has just read, so no old entry survives. The owner is written
    // next, and a failure there leaves the DACL as it was; the entries are then collected and
    // written in a single call.
    root.Reset();
    root.SetOwner(kAdministrators);
    for (const auto& sid : sids) root.AddPermissions(sid, kFullAccess);
    root.ApplyPermissions();
}

}  // namespace FolderPermissions
