// The file object model: the abstract files, directories, iterators and
// identifiers through which every file, stream and directory is reached.
//
// Objects never throw: an operation records its outcome in the error slot of
// the object it was called on, and the caller tests it with IsOk and takes
// it with TakeLastError. Objects have a single owner: every operation that
// yields an object returns a new heap object that the caller destroys
// (std::unique_ptr is the usual holder). Every interface derives virtually
// from file_object, so an object has exactly one error slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/error.h"
#include "fs/file_errors.h"
#include "winsys/base.h"

// Control request codes: four ASCII letters, the first in the lowest byte.
constexpr std::uint32_t MakeIoctlCode(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

// The head of every control request record.
struct ioctl_request {
    std::uint32_t code;
};

// Entry kinds (GetKind, GetDriveKind) and special-directory kinds
// (OpenSpecialDir) share one number space; below 128 are files.
namespace EntryKind {
constexpr std::uint32_t kFile = 0;
constexpr std::uint32_t kFileSymLink = 5;
constexpr std::uint32_t kShellLink = 6;
constexpr std::uint32_t kDirectory = 128;
constexpr std::uint32_t kFloppyDrive = 129;
constexpr std::uint32_t kRemovableDrive = 130;
constexpr std::uint32_t kFixedDrive = 131;
constexpr std::uint32_t kRemoteDrive = 132;
constexpr std::uint32_t kCdRomDrive = 133;
constexpr std::uint32_t kRamDisk = 136;
constexpr std::uint32_t kUnknownDrive = 137;
constexpr std::uint32_t kMachineRoot = 138;
constexpr std::uint32_t kNetworkNeighbourhood = 139;
constexpr std::uint32_t kNetworkServer = 141;
constexpr std::uint32_t kNetworkShare = 142;
constexpr std::uint32_t kCommonAppData = 143;
constexpr std::uint32_t kUserAppData = 144;
constexpr std::uint32_t kUserLocalAppData = 145;
constexpr std::uint32_t kUserDocuments = 147;
constexpr std::uint32_t kUserDesktop = 148;
constexpr std::uint32_t kDirReparsePoint = 150;
constexpr std::uint32_t kDirSymLink = 151;
constexpr std::uint32_t kClusterSharedVolume = 154;
constexpr std::uint32_t kCommonAppData2 = 156;
constexpr std::uint32_t kCloudPlaceholder = 157;
}  // namespace EntryKind

// Milliseconds since 1970-01-01 UTC and Windows file times.
std::int64_t UnixMsToFileTime(std::int64_t unixMs);
std::int64_t FileTimeToUnixMs(std::int64_t fileTime);

// ---------------------------------------------------------------------------

class file_object {
public:
    file_object() = default;
    file_object(const file_object&) = delete;
    file_object& operator=(const file_object&) = delete;
    virtual ~file_object();
    // Handles the request codes an implementation knows and passes others to
    // its base; here: an earlier error stays, else not-supported.
    virtual void IOCTL(ioctl_request* request);

    // True when the slot holds no error (empty, or a record with code 0).
    bool IsOk() const { return !m_error.IsSet(); }
    // The slot's error; the slot is empty afterwards.
    Common::Error TakeLastError();
    // The slot's error, left in place.
    const Common::Error& PeekLastError() const { return m_error; }

protected:
    void SetError(Common::Error error) { m_error = std::move(error); }
    void ClearLastError() { m_error = Common::Error(); }
    // Overwrites the slot with an error of this layer and its message.
    void RecordError(const Common::ErrorLocation& location, std::uint32_t code);
    // Records only while the slot is free.
    void RecordErrorIfOk(const Common::ErrorLocation& location, std::uint32_t code);

private:
    Common::Error m_error;
};

class i_file : public virtual file_object {
public:
    // Reads at most `size` bytes; `read` gets the count (0 at the end).
    virtual void Read(void* buffer, std::uint32_t size, std::uint32_t* read) = 0;
    // Reads exactly `size` bytes, else records end of file (unless the
    // partial read recorded an error).
    void Read(void* buffer, std::uint32_t size);
};

class o_file : public virtual file_object {
public:
    virtual void Write(const void* buffer, std::uint32_t size, std::uint32_t* written) = 0;
    virtual void Flush();
    // Writes all `size` bytes, else records disk full (unless the partial
    // write recorded an error).
    void Write(const void* buffer, std::uint32_t size);
};

class sized_file : public virtual file_object {
public:
    virtual void Rewind() = 0;
    virtual std::uint64_t GetSize() = 0;
};

class si_file : public virtual i_file, public virtual sized_file {};

class raccess_file : public virtual sized_file {
public:
    virtual std::uint64_t SeekBegin(std::uint64_t offset) = 0;
    virtual std::uint64_t SeekCurrent(std::int64_t delta) = 0;
    virtual std::uint64_t SeekEnd(std::int64_t delta) = 0;
    virtual void Unlock(std::uint64_t offset, std::uint64_t length);

    // SeekBegin(0).
    void Rewind() override;
    // The end position, leaving the current position where it was.
    std::uint64_t GetSize() override;
};

class ri_file : public virtual si_file, public virtual raccess_file {
public:
    using i_file::Read;
    virtual void LockShared(std::uint64_t offset, std::uint64_t length, bool wait);
};

class ro_file : public virtual o_file, public virtual raccess_file {
public:
    using o_file::Write;
    virtual void Truncate(std::uint64_t size) = 0;
    virtual void LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait);
};

class rio_file : public virtual ri_file, public virtual ro_file {
public:
    using ri_file::Read;
    using ro_file::Write;
};

// ---------------------------------------------------------------------------

// Names one entry of a directory independently of any iterator.
class file_identifier {
public:
    virtual ~file_identifier() = default;
    virtual file_identifier* Clone() const = 0;
};

// The identifier of every directory of this layer: a shared block with the
// entry's name and optional data bytes owned by the directory that made it.
class the_identifier final : public file_identifier {
public:
    // Throws std::bad_alloc when the block cannot be allocated.
    the_identifier(const char16_t* name, const void* data = nullptr, std::size_t dataSize = 0);
    the_identifier(const char16_t* name, std::size_t nameLength, const void* data,
                   std::size_t dataSize);
    the_identifier(const the_identifier& other);
    the_identifier& operator=(const the_identifier&) = delete;
    ~the_identifier() override;
    file_identifier* Clone() const override;

    const char16_t* GetName() const;
    const void* GetData() const;  // null when there is none
    std::size_t GetDataSize() const;

    // True when this identifier shares the static empty block.
    bool IsSharedEmpty() const;
    // The number of live allocated blocks of the process (for tests).
    static std::size_t LiveBlocks();

    struct block;

private:
    block* m_block;
};

// The name of an identifier made by this layer, or null.
const char16_t* GetIdentifierName(const file_identifier* id);

class i_dir;

// The reference-counted receiver of directory changes.
class change_sink {
public:
    change_sink() = default;
    change_sink(const change_sink&) = delete;
    change_sink& operator=(const change_sink&) = delete;
    // The directory object is valid only during the call.
    virtual void OnChange(i_dir* directory) = 0;
    // Called when the count drops to 0.
    virtual void Destroy() { delete this; }

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
    }

protected:
    virtual ~change_sink() = default;

private:
    std::atomic<std::uint32_t> m_refs{1};
};

// The optional provider of the security attributes of a created file or
// directory.
struct security_source {
    void* context;
    // A new SECURITY_ATTRIBUTES, or null when it cannot make one.
    SECURITY_ATTRIBUTES* (*create)(const security_source* source);
    // A Windows error code, 0 when the attributes may be used.
    DWORD (*check)(SECURITY_ATTRIBUTES* attributes);
    void (*release)(SECURITY_ATTRIBUTES* attributes);
};

class si_file;

class i_dir : public virtual file_object {
public:
    class iterator;
    using result_pair = std::pair<i_dir*, file_identifier*>;

    virtual si_file* OpenI(const file_identifier* id, bool shareAll) = 0;
    virtual si_file* OpenI(const iterator* it, bool shareAll) = 0;
    virtual si_file* OpenI(const char16_t* name, bool shareAll) = 0;
    virtual i_dir* OpenDir(const file_identifier* id) = 0;
    virtual i_dir* OpenDir(const iterator* it) = 0;
    virtual i_dir* OpenDir(const char16_t* name) = 0;
    // Opens the directory part of *path (up to the last '/', '\' or ':',
    // or "." without one) and advances *path to the last component.
    virtual i_dir* OpenDirOfPath(const char16_t** path) = 0;
    virtual i_dir* OpenSelf();
    virtual i_dir* OpenSpecialDir(std::uint32_t kind);
    virtual iterator* GetIterator(const file_identifier* id) = 0;
    virtual iterator* GetIterator(const char16_t* name) = 0;
    virtual iterator* GetIterator() = 0;
    virtual iterator* GetSelfIterator() = 0;
    virtual const char16_t* GetPath();
    // 0 same directory, 1 the other lies inside this one, 2 unrelated.
    virtual int GetRelation(i_dir* other) = 0;
    virtual int CompareIdentifiers(const file_identifier* a, const file_identifier* b) = 0;
    virtual std::uint32_t GetDriveKind();
    virtual void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available);
    virtual void GetVolumeLabel(char16_t* buffer, std::uint32_t capacity);
    virtual bool IsPathSeparator(char16_t c);
    virtual char16_t GetPathSeparator();
    // True for directories that use Windows paths and names.
    virtual bool HasWindowsNames();
    virtual void EnableNotification(change_sink* sink);
    virtual void RenewNotification();
    virtual result_pair ResolveSymLinks(const file_identifier* id);
    virtual void* GetItemIdList(const file_identifier* id, bool raw);
    virtual result_pair ResolvePath(const char16_t* path);
    virtual void* GetShellFolder();

    void IOCTL(ioctl_request* request) override;
};

class i_dir::iterator : public virtual file_object {
public:
    virtual void Next() = 0;
    virtual file_identifier* GetIdentifier() = 0;
    virtual const char16_t* GetName() = 0;
    virtual const char16_t* GetShortName();
    virtual const char16_t* GetDisplayName();
    virtual void* Reserved5();
    virtual std::uint64_t GetSize() = 0;
    virtual std::uint64_t GetAllocationSize();
    virtual std::uint32_t GetKind() = 0;
    // Milliseconds since 1970-01-01 UTC; 0 when unknown.
    virtual std::int64_t GetLastWriteTime();
    virtual std::int64_t GetChangeTime();
    virtual std::int64_t GetCreationTime();
    virtual std::int64_t GetLastAccessTime();
    virtual std::uint32_t GetAttributes();
    virtual std::uint32_t Reserved14();
    virtual bool IsHidden();
    virtual std::uint32_t Reserved16();
    virtual std::uint32_t Reserved17();
    virtual const char16_t* GetOwnerSid();
    virtual std::uint32_t GetHardlinkCount();
    virtual void* Reserved20();
    virtual void* Reserved21();
    // 2 for entries under a UNC path, drive letters, shares and volumes.
    virtual std::uint32_t GetLocationKind();
    virtual std::uint64_t InodeId();
    virtual const char16_t* GetLinkTarget();
};

class si_dir : public virtual i_dir {
public:
    i_dir* OpenSpecialDir(std::uint32_t kind) override;
};

class ri_dir : public virtual si_dir {
public:
    i_dir* OpenSpecialDir(std::uint32_t kind) override;
};

class ro_file;
class rio_file;
class ro_dir;

class o_dir : public virtual file_object {
public:
    virtual ro_file* OpenO(const char16_t* name, bool shareAll) = 0;
    virtual void Remove(const char16_t* name) = 0;
    virtual void Rename(const char16_t* oldName, const char16_t* newName) = 0;
    virtual void CreateHardLink(const char16_t* name, const char16_t* existing);
    virtual void CreateSymLink(const char16_t* name, const char16_t* target, std::uint32_t flags,
                               const void* reserved);
    virtual void CreateDir(const char16_t* name, const security_source* security) = 0;
    virtual void RemoveDir(const char16_t* name) = 0;
    virtual void SetAccessRights(const char16_t* name, const security_source* security);
    virtual void SetDOSAttributes(const char16_t* name, std::uint32_t attributes);
    virtual void SetUnixPermissions(const char16_t* name, std::uint32_t permissions);
    virtual void SetUnixOwner(const char16_t* name, std::uint32_t user, std::uint32_t group);
    virtual void CreateDeviceNode(const char16_t* name, std::uint32_t type, std::uint32_t mode,
                                  std::uint32_t major, std::uint32_t minor);
    virtual ro_file* CreateO(const char16_t* name, bool shareAll,
                             const security_source* security) = 0;
    virtual ro_dir* OpenDir(const char16_t* name) = 0;
    virtual ro_dir* OpenDirOfPath(const char16_t** path) = 0;

    void IOCTL(ioctl_request* request) override;
};

class ro_dir : public virtual o_dir {};

class rio_dir : public virtual ri_dir, public virtual ro_dir {
public:
    using i_dir::OpenI;
    using o_dir::OpenO;

    // The directory by name, readable and writable; serves both the i_dir
    // and the o_dir parts.
    rio_dir* OpenDir(const char16_t* name) override = 0;
    rio_dir* OpenDirOfPath(const char16_t** path) override = 0;
    using i_dir::OpenDir;

    virtual ro_file* OpenO(const file_identifier* id, bool shareAll) = 0;
    virtual ro_file* OpenO(const i_dir::iterator* it, bool shareAll) = 0;
    virtual rio_file* OpenIO(const file_identifier* id, bool shareAll) = 0;
    virtual rio_file* OpenIO(const i_dir::iterator* it, bool shareAll) = 0;
    virtual rio_file* OpenIO(const char16_t* name, bool shareAll) = 0;
    // Created or truncated.
    virtual rio_file* CreateIO(const char16_t* name, bool shareAll,
                               const security_source* security) = 0;

    ro_file* CreateO(const char16_t* name, bool shareAll, const security_source* security) override;
    i_dir* OpenSelf() override;
    i_dir* OpenSpecialDir(std::uint32_t kind) override;
    void IOCTL(ioctl_request* request) override;
};

// Holders.
template <class T>
using file_ptr = std::unique_ptr<T>;

// Takes the directory's error out of its slot and throws it when the slot
// holds one.
void ThrowIfFailed(file_object& object);
