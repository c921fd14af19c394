// The shared layers of the directories on the Windows file system and their
// path model. A directory's path is empty (the machine root above all
// drives) or a normalized absolute path ending with '\': a drive path
// (C:\dir\), a UNC path (\\server\share\dir\) or a path that keeps the
// "\\?\" prefix (a volume or device).
#pragma once

#include <atomic>
#include <string>

#include "fs/file_object.h"
#include "fs/token_substitution.h"
#include "fs/win32_file.h"

// Combines a directory's path with a name given to it; the result ends with
// '\' (or is empty for the machine root). False for a name that is not
// valid there.
bool NormalizeWindowsPath(const std::u16string& base, const char16_t* name, bool streams,
                          std::u16string& result);
// The count of characters that form the path's root, 0 when it has none.
std::uint32_t GetRootLength(const std::u16string& path);
// One valid name of an entry; at the machine root only "X:".
bool IsValidFileName(const char16_t* name, bool atMachineRoot);

// Files opened without system buffering.
class nocache_dir : public virtual file_object {
public:
    // Open mode: 0 create always, 1 open existing, 2 open always.
    virtual win32_nocache_file* OpenNoCache(const char16_t* name, std::uint32_t mode,
                                            bool shareAll) = 0;
    virtual std::uint32_t GetSectorSize() = 0;
};

class windows_dir : public rio_dir {
public:
    explicit windows_dir(std::u16string path) : m_path(std::move(path)) {}

    const char16_t* GetPath() override { return m_path.c_str(); }
    const std::u16string& Path() const { return m_path; }

    // The self-iterator of the machine root.
    class root_iterator : public i_dir::iterator {
    public:
        void Next() override {}
        file_identifier* GetIdentifier() override { return nullptr; }
        const char16_t* GetName() override { return u""; }
        std::uint64_t GetSize() override { return 0; }
        std::uint32_t GetKind() override { return EntryKind::kMachineRoot; }
    };

protected:
    std::u16string m_path;
};

class win32_dir : public windows_dir, public nocache_dir {
public:
    win32_dir(std::u16string path, token_holder token)
        : windows_dir(std::move(path)), m_token(std::move(token)) {}

    class letter_iterator;

    using rio_dir::OpenDir;
    using rio_dir::OpenI;
    using rio_dir::OpenIO;
    using rio_dir::OpenO;

    si_file* OpenI(const file_identifier* id, bool shareAll) override;
    si_file* OpenI(const iterator* it, bool shareAll) override;
    si_file* OpenI(const char16_t* name, bool shareAll) override;
    i_dir* OpenDir(const file_identifier* id) override;
    i_dir* OpenDir(const iterator* it) override;
    rio_dir* OpenDir(const char16_t* name) override;
    rio_dir* OpenDirOfPath(const char16_t** path) override;
    i_dir* OpenSpecialDir(std::uint32_t kind) override;
    int GetRelation(i_dir* other) override;
    bool HasWindowsNames() override { return true; }
    ro_file* OpenO(const char16_t* name, bool shareAll) override;
    ro_file* OpenO(const file_identifier* id, bool shareAll) override;
    ro_file* OpenO(const i_dir::iterator* it, bool shareAll) override;
    rio_file* OpenIO(const file_identifier* id, bool shareAll) override;
    rio_file* OpenIO(const i_dir::iterator* it, bool shareAll) override;
    rio_file* OpenIO(const char16_t* name, bool shareAll) override;
    rio_file* CreateIO(const char16_t* name, bool shareAll,
                       const security_source* security) override;
    win32_nocache_file* OpenNoCache(const char16_t* name, std::uint32_t mode,
                                    bool shareAll) override;
    void IOCTL(ioctl_request* request) override;
    // Registers this directory with the change-notification service (a
    // new registration, or a replaced sink when one is held); null switches
    // notification off.
    void EnableNotification(change_sink* sink) override;
    // Re-arms the registration after a reported change.
    void RenewNotification() override;

    // Slots of the Windows directories.
    virtual win32_dir* OpenWin32Dir(const char16_t* name) = 0;
    virtual HANDLE OpenFile(const char16_t* name, const security_source* security, DWORD access,
                            DWORD share, DWORD disposition, DWORD flags) = 0;
    virtual HANDLE OpenNotification() = 0;
    virtual bool EqualNames(const char16_t* a, const char16_t* b, std::uint32_t length) = 0;
    // Positioned before drive A.
    virtual letter_iterator* GetLetterIterator();

    const token_holder& Token() const { return m_token; }

    // The cookie of this directory's registration, 0 for none.
    std::uint32_t NotificationCookie() const { return m_cookie.load(std::memory_order_acquire); }

protected:
    // The name an identifier or an iterator stands for; null after
    // recording 0x40007 under `function`.
    const char16_t* NameOf(const file_identifier* id, const char* function);
    const char16_t* NameOf(const iterator* it, const char* function);
    win32_file* OpenFileCore(const char16_t* name, const security_source* security, DWORD access,
                             DWORD share, DWORD disposition, DWORD flags);

    // Written by the notification service under its lock: for the
    // directory's own registration, and on the directory it hands to a sink.
    // Atomic, as the owner reads it without that lock while a sink on the
    // notification thread may give the registration up.
    std::atomic<std::uint32_t> m_cookie{0};
    friend void SetNotificationCookie(win32_dir* dir, std::uint32_t cookie);
    friend std::uint32_t RegisterChangeNotification(win32_dir* dir, change_sink* sink,
                                                    bool& noHandle);
    friend void GiveUpChangeNotification(win32_dir* dir);
    friend void RenewDirChangeNotification(win32_dir* dir);
    std::uint32_t m_sectorSize = 0;
    token_holder m_token;
};

// The drives of the machine root.
class win32_dir::letter_iterator : public i_dir::iterator {
public:
    letter_iterator();
    void Next() override;
    // Positions on the drive of `letter` (either case).
    void Find(char16_t letter);
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    std::uint64_t GetSize() override { return 0; }
    std::uint32_t GetKind() override;
    std::uint32_t GetLocationKind() override { return 2; }
    std::uint64_t InodeId() override;

private:
    DWORD m_mask;
    std::uint32_t m_kind = 0;
    std::uint64_t m_id = 0;
    char16_t m_name[3] = {u'@', u':', u'\0'};
};

// Control requests of the Windows directories.
struct ioctl_spwd {
    std::uint32_t code;    // "SPWD"
    const char16_t* user;  // "domain\user" or "user"
    const char16_t* password;
    std::uint8_t interactive;
};

struct ioctl_repp {
    std::uint32_t code;  // "REPP"
    const char16_t* name;
    void* buffer;
    std::uint32_t size;
    std::uint32_t bytesReturned;  // out
};

struct ioctl_gsyp {
    std::uint32_t code;    // "GSYP"
    const char16_t* path;  // out, owned by the directory
};

struct ioctl_ncdr {
    std::uint32_t code;  // "NCDR"
    nocache_dir* dir;    // out
};

struct ioctl_ofbs {
    std::uint32_t code;  // "OFBS"
    const char16_t* name;
    std::uint8_t shareAll;
    win32_file* file;  // out, owned by the requester
};
