// Named security of files and folders. What an object holds of its own
// (owner, group, protection, explicit entries and its SACL) is kept in a
// small store under <root>/.winsys/filesec/, one file per object named by a
// hash of its lower-case path (the path itself on the first line). The
// drive root has a default protected DACL; an object without an entry of
// its own inherits everything. Reading an unprotected DACL adds the
// inheritable entries of the parent (recursively), marked INHERITED_ACE,
// after the explicit ones. The SACL is kept as the caller gave it (every
// ACE type), and reading or writing it needs ACCESS_SYSTEM_SECURITY, that
// is an enabled SeSecurityPrivilege.
#include "winsys/filesec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/filesec_store.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paths.h"
#include "internal/security.h"
#include "internal/usn_journal.h"
#include "winsys/file.h"
#include "winsys/ntfile.h"

#ifndef ERROR_INVALID_PRIMARY_GROUP
#define ERROR_INVALID_PRIMARY_GROUP 1308L
#endif

namespace {

using Sid = std::vector<BYTE>;

struct Ace {
    BYTE type = ACCESS_ALLOWED_ACE_TYPE;
    BYTE flags = 0;
    DWORD mask = 0;
    Sid sid;
};

struct Stored {
    bool present = false;
    Sid owner;
    Sid group;
    bool isProtected = false;
    std::vector<Ace> aces;  // explicit entries
    // The system ACL: absent (empty bytes) or a whole ACL, trimmed to the
    // bytes its entries use.
    std::vector<BYTE> sacl;
    bool saclProtected = false;
};

// The SACL section that follows the entries in a store file: a flags byte
// (kSaclPresent, kSaclProtected), the ACL's length and its bytes. Files
// written before the section existed end after the entries.
constexpr int kSaclPresent = 1, kSaclProtected = 2;

std::mutex& Lock() {
    static auto* m = new std::mutex;
    return *m;
}

Sid MakeSid(BYTE authority, std::initializer_list<DWORD> subs) {
    Sid s(8 + 4 * subs.size(), 0);
    s[0] = 1;
    s[1] = static_cast<BYTE>(subs.size());
    s[7] = authority;
    std::size_t i = 8;
    for (DWORD v : subs) {
        std::memcpy(s.data() + i, &v, 4);
        i += 4;
    }
    return s;
}

const Sid kSystem = MakeSid(5, {18});
const Sid kAdmins = MakeSid(5, {32, 544});
const Sid kUsers = MakeSid(5, {32, 545});
const Sid kCreatorOwner = MakeSid(3, {0});

std::u16string Lower(std::u16string s) {
    for (auto& c : s) c = static_cast<char16_t>(winsys::PathUpcase(c));
    return s;
}

// The host identity of the object (device and inode), so that a
// descriptor never outlives its object: a folder removed and made again
// starts afresh.
std::string Identity(const std::u16string& path) {
    winsys::MappedPath mapped;
    if (!winsys::MapPath(path, &mapped)) return {};
    struct statx st {};
    if (statx(AT_FDCWD, mapped.hostPath.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return {};
    std::string id = std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) +
                     ":" + std::to_string(static_cast<unsigned long long>(st.stx_ino));
    // Inode numbers come back at once on some file systems; the birth
    // time tells a new object from an old one where it is known.
    if (st.stx_mask & STATX_BTIME)
        id += ":" + std::to_string(static_cast<long long>(st.stx_btime.tv_sec)) + "." +
              std::to_string(st.stx_btime.tv_nsec);
    return id;
}

std::string StoreFile(const std::u16string& path) {
    std::string utf8 = winsys::PathToUtf8(Lower(path));
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof(name), "%016llx", static_cast<unsigned long long>(h));
    return winsys::RootDir() + "/.winsys/filesec/" + name;
}

// A path's parent ("C:\a\b" -> "C:\a"; the drive root has none).
bool Parent(const std::u16string& path, std::u16string* parent) {
    std::size_t slash = path.find_last_of(u'\\');
    if (slash == std::u16string::npos || path.size() <= 3) return false;
    *parent = slash <= 2 ? path.substr(0, 3) : path.substr(0, slash);
    return true;
}

bool IsDriveRoot(const std::u16string& path) {
    return path.size() == 3 && path[1] == u':';
}

void PutSid(std::string& out, const Sid& s) {
    out += static_cast<char>(s.size());
    out.append(reinterpret_cast<const char*>(s.data()), s.size());
}

bool GetSid(std::istream& in, Sid* s) {
    int n = in.get();
    if (n < 0) return false;
    s->resize(static_cast<std::size_t>(n));
    return n == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(s->data()), n));
}

Stored Load(const std::u16string& path) {
    Stored st;
    std::ifstream in(StoreFile(path), std::ios::binary);
    if (in) {
        std::string line;
        std::string identity;
        std::getline(in, line);
        std::getline(in, identity);
        if (line == winsys::PathToUtf8(Lower(path)) && identity == Identity(path)) {
            int prot = in.get();
            DWORD count = 0;
            if (prot >= 0 && GetSid(in, &st.owner) && GetSid(in, &st.group) &&
                in.read(reinterpret_cast<char*>(&count), 4)) {
                st.isProtected = prot != 0;
                bool ok = true;
                for (DWORD i = 0; i < count && ok; ++i) {
                    Ace a;
                    a.type = static_cast<BYTE>(in.get());
                    a.flags = static_cast<BYTE>(in.get());
                    ok = in.read(reinterpret_cast<char*>(&a.mask), 4) && GetSid(in, &a.sid);
                    if (ok) st.aces.push_back(a);
                }
                int saclFlags = ok ? in.get() : -1;
                if (saclFlags >= 0) {
                    st.saclProtected = (saclFlags & kSaclProtected) != 0;
                    DWORD length = 0;
                    ok = static_cast<bool>(in.read(reinterpret_cast<char*>(&length), 4));
                    if (ok && (saclFlags & kSaclPresent)) {
                        st.sacl.resize(length);
                        ok = length >= sizeof(ACL) &&
                             in.read(reinterpret_cast<char*>(st.sacl.data()), length) &&
                             IsValidAcl(reinterpret_cast<PACL>(st.sacl.data()));
                    }
                }
                st.present = ok;
            }
        }
    }
    if (!st.present && IsDriveRoot(path)) {
        st.present = true;
        st.owner = kSystem;
        st.group = kSystem;
        st.isProtected = true;
        const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        st.aces = {
            {ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, kSystem},
            {ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, kAdmins},
            {ACCESS_ALLOWED_ACE_TYPE, inherit, 0x1200A9, kUsers},
            {ACCESS_ALLOWED_ACE_TYPE, inherit | INHERIT_ONLY_ACE, FILE_ALL_ACCESS, kCreatorOwner}};
    }
    return st;
}

bool Save(const std::u16string& path, const Stored& st) {
    std::string dir = winsys::RootDir() + "/.winsys";
    mkdir(dir.c_str(), 0755);
    dir += "/filesec";
    mkdir(dir.c_str(), 0755);
    std::string data = winsys::PathToUtf8(Lower(path)) + "\n" + Identity(path) + "\n";
    data += static_cast<char>(st.isProtected ? 1 : 0);
    PutSid(data, st.owner);
    PutSid(data, st.group);
    DWORD count = static_cast<DWORD>(st.aces.size());
    data.append(reinterpret_cast<const char*>(&count), 4);
    for (const Ace& a : st.aces) {
        data += static_cast<char>(a.type);
        data += static_cast<char>(a.flags);
        data.append(reinterpret_cast<const char*>(&a.mask), 4);
        PutSid(data, a.sid);
    }
    data += static_cast<char>((st.sacl.empty() ? 0 : kSaclPresent) |
                              (st.saclProtected ? kSaclProtected : 0));
    DWORD saclLength = static_cast<DWORD>(st.sacl.size());
    data.append(reinterpret_cast<const char*>(&saclLength), 4);
    data.append(reinterpret_cast<const char*>(st.sacl.data()), st.sacl.size());
    // The new entry replaces the old one only once it is wholly written
    // (flushed at close), so that a full disk never leaves half an entry,
    // which would read as no entry and silently reset the object.
    // The temporary name is the writer's own: two processes of the machine
    // saving one object at once must not rename each other's half-written
    // file (the last whole entry wins).
    static std::atomic<unsigned> serial{0};
    std::string file = StoreFile(path);
    const std::string temp =
        file + "." + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out || std::rename(temp.c_str(), file.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// The entries an object of kind `container` inherits from `parent`'s DACL.
std::vector<Ace> InheritFrom(const std::vector<Ace>& parentAces, bool container) {
    std::vector<Ace> out;
    for (const Ace& a : parentAces) {
        Ace child = a;
        bool ci = a.flags & CONTAINER_INHERIT_ACE, oi = a.flags & OBJECT_INHERIT_ACE;
        bool noPropagate = a.flags & NO_PROPAGATE_INHERIT_ACE;
        if (container) {
            if (ci) {
                child.flags =
                    noPropagate
                        ? 0
                        : static_cast<BYTE>(a.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
            } else if (oi && !noPropagate) {
                child.flags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
            } else {
                continue;
            }
        } else {
            if (!oi) continue;
            child.flags = 0;
        }
        child.flags |= INHERITED_ACE;
        out.push_back(child);
    }
    return out;
}

struct Effective {
    Sid owner;
    Sid group;
    bool isProtected = false;
    std::vector<Ace> aces;
    std::vector<BYTE> sacl;
    bool saclProtected = false;
};

Effective Resolve(const std::u16string& path, bool container) {
    Stored st = Load(path);
    Effective e;
    e.owner = st.present && !st.owner.empty() ? st.owner : kAdmins;
    e.group = st.present && !st.group.empty() ? st.group : kSystem;
    e.isProtected = st.present && st.isProtected;
    if (st.present) {
        e.aces = st.aces;
        e.sacl = st.sacl;
        e.saclProtected = st.saclProtected;
    }
    std::u16string parent;
    if (!e.isProtected && Parent(path, &parent)) {
        std::vector<Ace> inherited = InheritFrom(Resolve(parent, true).aces, container);
        e.aces.insert(e.aces.end(), inherited.begin(), inherited.end());
    }
    return e;
}

// The object's full path and kind; the last error set when it is missing.
bool Locate(LPCWSTR name, std::u16string* path, bool* container) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    winsys::MappedPath mapped;
    if (!winsys::MapPath(name, &mapped)) return false;
    if (!mapped.exists) {
        SetLastError(mapped.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return false;
    }
    *path = mapped.windowsPath;
    while (path->size() > 3 && path->back() == u'\\') path->pop_back();
    *container = mapped.isDirectory;
    return true;
}

// A self-relative descriptor of the parts asked for.
std::vector<BYTE> Build(const Effective& e, SECURITY_INFORMATION info) {
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    Sid owner = e.owner, group = e.group;
    if (info & OWNER_SECURITY_INFORMATION) SetSecurityDescriptorOwner(&sd, owner.data(), FALSE);
    if (info & GROUP_SECURITY_INFORMATION) SetSecurityDescriptorGroup(&sd, group.data(), FALSE);
    std::vector<BYTE> acl;
    if (info & DACL_SECURITY_INFORMATION) {
        DWORD size = sizeof(ACL);
        for (const Ace& a : e.aces)
            size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + a.sid.size();
        acl.assign(size, 0);
        auto* pacl = reinterpret_cast<PACL>(acl.data());
        InitializeAcl(pacl, size, ACL_REVISION);
        for (const Ace& a : e.aces) {
            Sid sid = a.sid;
            if (a.type == ACCESS_DENIED_ACE_TYPE)
                AddAccessDeniedAceEx(pacl, ACL_REVISION, a.flags, a.mask, sid.data());
            else
                AddAccessAllowedAceEx(pacl, ACL_REVISION, a.flags, a.mask, sid.data());
        }
        SetSecurityDescriptorDacl(&sd, TRUE, pacl, FALSE);
        SECURITY_DESCRIPTOR_CONTROL bits = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
        SetSecurityDescriptorControl(&sd, bits, e.isProtected ? bits : SE_DACL_AUTO_INHERITED);
    }
    std::vector<BYTE> sacl = e.sacl;
    if (info & SACL_SECURITY_INFORMATION) {
        // An object without a SACL of its own has none (no SE_SACL_PRESENT).
        if (!sacl.empty())
            SetSecurityDescriptorSacl(&sd, TRUE, reinterpret_cast<PACL>(sacl.data()), FALSE);
        if (e.saclProtected)
            SetSecurityDescriptorControl(&sd, SE_SACL_PROTECTED, SE_SACL_PROTECTED);
    }
    DWORD length = 0;
    MakeSelfRelativeSD(&sd, nullptr, &length);
    std::vector<BYTE> out(length);
    if (!MakeSelfRelativeSD(&sd, out.data(), &length)) return {};
    return out;
}

bool ReadAcl(PACL acl, std::vector<Ace>* out) {
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(acl, &size, sizeof(size), AclSizeInformation)) return false;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* p = nullptr;
        if (!GetAce(acl, i, &p)) return false;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE &&
            ace->Header.AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        Ace a;
        a.type = ace->Header.AceType;
        a.flags = ace->Header.AceFlags;
        a.mask = ace->Mask;
        auto* sid = reinterpret_cast<BYTE*>(&ace->SidStart);
        a.sid.assign(sid, sid + GetLengthSid(sid));
        out->push_back(a);
    }
    return true;
}

// The rights that reading (`write` false) or setting the parts `info` of
// an object's security needs.
DWORD RightsFor(SECURITY_INFORMATION info, bool write) {
    DWORD rights = 0;
    if (write) {
        if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) rights |= WRITE_OWNER;
        if (info & DACL_SECURITY_INFORMATION) rights |= WRITE_DAC;
    } else if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                       DACL_SECURITY_INFORMATION)) {
        rights |= READ_CONTROL;
    }
    if (info & SACL_SECURITY_INFORMATION) rights |= ACCESS_SYSTEM_SECURITY;
    return rights;
}

const GENERIC_MAPPING kFileMapping = {0x120089, 0x120116, 0x1200A0, FILE_ALL_ACCESS};

// Whether the caller may do `desired` to the object.
DWORD Check(const Effective& e, DWORD desired) {
    std::vector<BYTE> sd = Build(
        e, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    DWORD granted = 0;
    if (winsys::security::CheckAccess(winsys::security::EffectiveToken(), sd.data(), desired,
                                      kFileMapping, &granted))
        return ERROR_SUCCESS;
    return GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
}

DWORD SetParts(LPCWSTR name, SECURITY_INFORMATION info, PSID owner, PSID group, PACL dacl,
               PACL sacl) {
    std::lock_guard<std::mutex> g(Lock());
    std::u16string path;
    bool container = false;
    if (!Locate(name, &path, &container)) return GetLastError();
    Effective current = Resolve(path, container);
    DWORD desired = RightsFor(info, true);
    auto token = winsys::security::EffectiveToken();
    bool takeOwnership = (desired & WRITE_OWNER) && winsys::security::TokenHasEnabledPrivilege(
                                                        token, u"SeTakeOwnershipPrivilege");
    DWORD status = Check(current, takeOwnership ? (desired & ~WRITE_OWNER) : desired);
    if (status != ERROR_SUCCESS && desired) return status;
    Stored st = Load(path);
    if (!st.present) {
        st.present = true;
        st.owner = current.owner;
        st.group = current.group;
        st.isProtected = false;
    }
    if (info & OWNER_SECURITY_INFORMATION) {
        if (!owner || !IsValidSid(owner)) return ERROR_INVALID_OWNER;
        bool allowed = winsys::security::TokenIsMember(token, owner) ||
                       winsys::security::TokenHasEnabledPrivilege(token, u"SeRestorePrivilege");
        if (!allowed) return ERROR_INVALID_OWNER;
        st.owner.assign(static_cast<BYTE*>(owner), static_cast<BYTE*>(owner) + GetLengthSid(owner));
    }
    if (info & GROUP_SECURITY_INFORMATION) {
        if (!group || !IsValidSid(group)) return ERROR_INVALID_PRIMARY_GROUP;
        st.group.assign(static_cast<BYTE*>(group), static_cast<BYTE*>(group) + GetLengthSid(group));
    }
    if (info & DACL_SECURITY_INFORMATION) {
        std::vector<Ace> aces;
        if (dacl && !ReadAcl(dacl, &aces)) return ERROR_INVALID_ACL;
        bool makeProtected = (info & PROTECTED_DACL_SECURITY_INFORMATION) != 0;
        bool makeUnprotected = (info & UNPROTECTED_DACL_SECURITY_INFORMATION) != 0;
        // Without either flag the object keeps its protection.
        st.isProtected = makeProtected ? true : makeUnprotected ? false : st.isProtected;
        st.aces.clear();
        for (Ace a : aces) {
            if (a.flags & INHERITED_ACE) {
                // Inherited entries come from the parent again unless the
                // list is protected, where they become the object's own.
                if (!st.isProtected) continue;
                a.flags = static_cast<BYTE>(a.flags & ~INHERITED_ACE);
            }
            st.aces.push_back(a);
        }
    }
    if (info & SACL_SECURITY_INFORMATION) {
        // A null SACL removes the object's own.
        st.sacl.clear();
        if (sacl) {
            ACL_SIZE_INFORMATION size{};
            if (!IsValidAcl(sacl) ||
                !GetAclInformation(sacl, &size, sizeof(size), AclSizeInformation))
                return ERROR_INVALID_ACL;
            auto* bytes = reinterpret_cast<const BYTE*>(sacl);
            st.sacl.assign(bytes, bytes + size.AclBytesInUse);
            reinterpret_cast<PACL>(st.sacl.data())->AclSize = static_cast<WORD>(size.AclBytesInUse);
        }
        if (info & PROTECTED_SACL_SECURITY_INFORMATION) st.saclProtected = true;
        if (info & UNPROTECTED_SACL_SECURITY_INFORMATION) st.saclProtected = false;
    }
    return Save(path, st) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// A path without trailing separators (but "C:\\" for a root), lower case.
std::string Key(std::u16string path) {
    while (path.size() > 3 && path.back() == u'\\') path.pop_back();
    return winsys::PathToUtf8(Lower(path));
}

// Calls `fn`(store file, kept path) for every entry of the store.
template <class Fn>
void EachEntry(Fn fn) {
    std::error_code ec;
    const std::string dir = winsys::RootDir() + "/.winsys/filesec";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().string();
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) files.push_back(name);
    }
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        if (in && std::getline(in, line)) fn(file, line);
    }
}

// Whether `kept` is `key` or lies below it.
bool Under(const std::string& kept, const std::string& key) {
    if (kept.compare(0, key.size(), key) != 0) return false;
    return kept.size() == key.size() || kept[key.size()] == '\\' || key.back() == '\\';
}

}  // namespace

namespace winsys {

void MoveFileSecurity(const std::u16string& from, const std::u16string& to) {
    std::lock_guard<std::mutex> g(Lock());
    const std::string oldKey = Key(from);
    std::u16string target = to;
    while (target.size() > 3 && target.back() == u'\\') target.pop_back();
    const std::u16string targetLower = Lower(target);
    // An entry left at the new name belonged to an object the rename
    // replaced.
    const std::string newKey = winsys::PathToUtf8(targetLower);
    EachEntry([&](const std::string& file, const std::string& kept) {
        if (kept == newKey && !Under(newKey, oldKey)) std::remove(file.c_str());
    });
    EachEntry([&](const std::string& file, const std::string& kept) {
        if (!Under(kept, oldKey)) return;
        const std::u16string moved = targetLower + winsys::PathFromUtf8(kept.substr(oldKey.size()));
        std::ifstream in(file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::string dest = StoreFile(moved);
        const std::string temp = dest + ".tmp";
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const std::string head = winsys::PathToUtf8(moved) + "\n";
        out << head;
        out.write(content.data() + kept.size() + 1,
                  static_cast<std::streamsize>(content.size() - kept.size() - 1));
        out.close();
        if (!out || std::rename(temp.c_str(), dest.c_str()) != 0) {
            std::remove(temp.c_str());
            return;
        }
        if (dest != file) std::remove(file.c_str());
    });
}

bool ApplyCreationSecurity(const std::u16string& path, void* sd) {
    SECURITY_INFORMATION parts = 0;
    PSID sid = nullptr;
    PACL acl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (GetSecurityDescriptorOwner(sd, &sid, &defaulted) && sid)
        parts |= OWNER_SECURITY_INFORMATION;
    if (GetSecurityDescriptorGroup(sd, &sid, &defaulted) && sid)
        parts |= GROUP_SECURITY_INFORMATION;
    if (GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) && present)
        parts |= DACL_SECURITY_INFORMATION;
    return !parts || SetFileSecurityW(path.c_str(), parts, sd);
}

void RecordNewObjectOwner(const std::u16string& name) {
    auto token = winsys::security::EffectiveToken();
    if (winsys::security::TokenIsMember(token, kAdmins.data())) return;
    const DWORD lastError = GetLastError();
    std::lock_guard<std::mutex> g(Lock());
    std::u16string path;
    bool container = false;
    if (Locate(name.c_str(), &path, &container)) {
        Stored st = Load(path);
        if (!st.present) {
            st.present = true;
            st.group = kSystem;
        }
        st.owner = winsys::security::TokenUserSid(token);
        Save(path, st);
    }
    SetLastError(lastError);
}

void DropFileSecurity(const std::u16string& path) {
    std::lock_guard<std::mutex> g(Lock());
    const std::string key = Key(path);
    EachEntry([&](const std::string& file, const std::string& kept) {
        if (Under(kept, key)) std::remove(file.c_str());
    });
}

}  // namespace winsys

namespace {

// The change journal's record of a change of the object's security.
void RecordSecurityChange(LPCWSTR name) {
    const DWORD saved = GetLastError();
    winsys::MappedPath m;
    struct stat st {};
    if (name && winsys::MapPath(name, &m) && !m.nullDevice && ::lstat(m.hostPath.c_str(), &st) == 0)
        winsys::RecordPathChange(m.hostPath, m.windowsPath, st, USN_REASON_SECURITY_CHANGE);
    SetLastError(saved);
}

}  // namespace

BOOL WINAPI GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                             LPDWORD lpnLengthNeeded) {
    WINSYS_FAIL_POINT("GetFileSecurityW", FALSE);
    if (!lpnLengthNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> sd;
    {
        std::lock_guard<std::mutex> g(Lock());
        std::u16string path;
        bool container = false;
        if (!Locate(lpFileName, &path, &container)) return FALSE;
        Effective e = Resolve(path, container);
        if (DWORD rights = RightsFor(RequestedInformation, false)) {
            DWORD status = Check(e, rights);
            if (status != ERROR_SUCCESS) {
                SetLastError(status);
                return FALSE;
            }
        }
        sd = Build(e, RequestedInformation);
    }
    *lpnLengthNeeded = static_cast<DWORD>(sd.size());
    if (!pSecurityDescriptor || nLength < sd.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pSecurityDescriptor, sd.data(), sd.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    WINSYS_FAIL_POINT("SetFileSecurityW", FALSE);
    if (!pSecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr, sacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    GetSecurityDescriptorOwner(pSecurityDescriptor, &owner, &defaulted);
    GetSecurityDescriptorGroup(pSecurityDescriptor, &group, &defaulted);
    GetSecurityDescriptorDacl(pSecurityDescriptor, &present, &dacl, &defaulted);
    GetSecurityDescriptorSacl(pSecurityDescriptor, &present, &sacl, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(pSecurityDescriptor, &control, &revision);
    SECURITY_INFORMATION info = SecurityInformation;
    if ((info & DACL_SECURITY_INFORMATION) && (control & SE_DACL_PROTECTED))
        info |= PROTECTED_DACL_SECURITY_INFORMATION;
    if ((info & SACL_SECURITY_INFORMATION) && (control & SE_SACL_PROTECTED))
        info |= PROTECTED_SACL_SECURITY_INFORMATION;
    DWORD status = SetParts(lpFileName, info, owner, group, dacl, sacl);
    if (status == ERROR_SUCCESS) RecordSecurityChange(lpFileName);
    SetLastError(status);
    return status == ERROR_SUCCESS;
}

DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                                   PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                   PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    if (winsys::InjectedFailure("GetNamedSecurityInfoW")) return GetLastError();
    if (ObjectType != SE_FILE_OBJECT || !ppSecurityDescriptor) return ERROR_INVALID_PARAMETER;
    *ppSecurityDescriptor = nullptr;
    DWORD needed = 0;
    if (!GetFileSecurityW(pObjectName, SecurityInfo, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return GetLastError();
    auto* sd = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LMEM_FIXED, needed));
    if (!sd) return ERROR_NOT_ENOUGH_MEMORY;
    if (!GetFileSecurityW(pObjectName, SecurityInfo, sd, needed, &needed)) {
        DWORD error = GetLastError();
        LocalFree(sd);
        return error;
    }
    BOOL defaulted = FALSE, present = FALSE;
    if (ppsidOwner) {
        *ppsidOwner = nullptr;
        GetSecurityDescriptorOwner(sd, ppsidOwner, &defaulted);
    }
    if (ppsidGroup) {
        *ppsidGroup = nullptr;
        GetSecurityDescriptorGroup(sd, ppsidGroup, &defaulted);
    }
    if (ppDacl) {
        *ppDacl = nullptr;
        GetSecurityDescriptorDacl(sd, &present, ppDacl, &defaulted);
    }
    if (ppSacl) {
        *ppSacl = nullptr;
        GetSecurityDescriptorSacl(sd, &present, ppSacl, &defaulted);
    }
    *ppSecurityDescriptor = sd;
    return ERROR_SUCCESS;
}

DWORD WINAPI SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                                   PSID psidGroup, PACL pDacl, PACL pSacl) {
    if (winsys::InjectedFailure("SetNamedSecurityInfoW")) return GetLastError();
    if (ObjectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
    const DWORD status = SetParts(pObjectName, SecurityInfo, psidOwner, psidGroup, pDacl, pSacl);
    if (status == ERROR_SUCCESS) RecordSecurityChange(pObjectName);
    return status;
}

DWORD WINAPI GetInheritanceSourceW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, BOOL Container,
                                   GUID** pObjectClassGuids, DWORD GuidCount, PACL pAcl,
                                   PFN_OBJECT_MGR_FUNCTS pfnArray, PGENERIC_MAPPING pGenericMapping,
                                   PINHERITED_FROMW pInheritArray) {
    (void)Container;
    (void)pObjectClassGuids;
    (void)GuidCount;
    (void)pfnArray;
    (void)pGenericMapping;
    if (winsys::InjectedFailure("GetInheritanceSourceW")) return GetLastError();
    if (ObjectType != SE_FILE_OBJECT || !(SecurityInfo & DACL_SECURITY_INFORMATION) || !pAcl ||
        !pInheritArray)
        return ERROR_INVALID_PARAMETER;
    std::vector<Ace> aces;
    if (!ReadAcl(pAcl, &aces)) return ERROR_INVALID_ACL;
    std::lock_guard<std::mutex> g(Lock());
    std::u16string path;
    bool container = false;
    if (!Locate(pObjectName, &path, &container)) return GetLastError();
    for (std::size_t i = 0; i < aces.size(); ++i) {
        pInheritArray[i].GenerationGap = 0;
        pInheritArray[i].AncestorName = nullptr;
        if (!(aces[i].flags & INHERITED_ACE)) continue;
        // The nearest ancestor that holds the entry as its own.
        std::u16string at = path, parent;
        LONG gap = 0;
        while (Parent(at, &parent)) {
            ++gap;
            Stored st = Load(parent);
            bool found = false;
            for (const Ace& a : st.aces)
                if (a.sid == aces[i].sid && a.mask == aces[i].mask && a.type == aces[i].type)
                    found = true;
            if (found || (st.present && st.isProtected)) break;
            at = parent;
        }
        pInheritArray[i].GenerationGap = gap;
        auto* name = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, 2 * (parent.size() + 1)));
        if (!name) return ERROR_NOT_ENOUGH_MEMORY;
        std::memcpy(name, parent.c_str(), 2 * (parent.size() + 1));
        pInheritArray[i].AncestorName = name;
    }
    return ERROR_SUCCESS;
}

DWORD WINAPI FreeInheritedFromArray(PINHERITED_FROMW pInheritArray, USHORT AceCnt,
                                    PFN_OBJECT_MGR_FUNCTS pfnArray) {
    (void)pfnArray;
    if (!pInheritArray) return ERROR_INVALID_PARAMETER;
    for (USHORT i = 0; i < AceCnt; ++i) {
        if (pInheritArray[i].AncestorName) LocalFree(pInheritArray[i].AncestorName);
        pInheritArray[i].AncestorName = nullptr;
    }
    return ERROR_SUCCESS;
}

namespace {

// The file layer looks these two up in advapi32 at run time.
const bool g_exported = [] {
    winsys::RegisterExport("advapi32.dll", "GetFileSecurityW",
                           reinterpret_cast<void*>(&GetFileSecurityW));
    winsys::RegisterExport("advapi32.dll", "SetFileSecurityW",
                           reinterpret_cast<void*>(&SetFileSecurityW));
    return true;
}();

}  // namespace
