// The defaults of the file object model.
#include "fs/file_object.h"

// Supplies the behaviour that file and directory classes fall back on when they leave an operation
// out. Failures are not thrown: an operation stores an error in the object's m_error, and the
// caller tests IsOk and collects it with TakeLastError, or has ThrowIfFailed turn it into an
// exception. Unsupported operations mostly record kNotSupported, while plain queries answer with a
// neutral value such as null or 0. A few defaults do real work through methods that derived
// classes supply, such as the two-argument Read and Write, GetSize and ResolveSymLinks.
WI_SOURCE_FILE("core/file/file_object");

// Must stay a macro: __LINE__ then expands at the place of use, where a function would report its
// own line.
#define FILE_LOCATION(function) WI_LOCATION_AT(function, __LINE__)

// --- file_object -------------------------------------------------------------

file_object::~file_object() = default;

Common::Error file_object::TakeLastError() {
    Common::Error error = std::move(m_error);
    // A moved-from error has no guaranteed state, so it is replaced explicitly; the object starts
    // afresh after the error is taken.
    m_error = Common::Error();
    return error;
}

void file_object::RecordError(const Common::ErrorLocation& location, std::uint32_t code) {
    // Replaces an error that is already stored; RecordErrorIfOk is the variant that keeps the
    // first one.
    m_error = MakeFileError(location, code);
}

void file_object::RecordErrorIfOk(const Common::ErrorLocation& location, std::uint32_t code) {
    if (IsOk()) RecordError(location, code);
}

void file_object::IOCTL(ioctl_request*) {
    RecordErrorIfOk(FILE_LOCATION("file_object::IOCTL"), FileErrors::kNotSupported);
}

void ThrowIfFailed(file_object& object) {
    // Throwing also takes the error out of the object, so whoever catches it finds nothing left in
    // the object.
    if (!object.IsOk()) throw object.TakeLastError();
}

// --- files -------------------------------------------------------------------

void i_file::Read(void* buffer, std::uint32_t size) {
    std::uint32_t read = 0;
    Read(buffer, size, &read);
    // Turns a short read into an error for callers that need the full size. Asking for 100 bytes
    // and getting 60 records kEndOfFile, with those 60 already in the buffer. An error from the
    // inner Read is kept as it is.
    if (IsOk() && read < size) RecordError(FILE_LOCATION("i_file::Read"), FileErrors::kEndOfFile);
}

// Does nothing and records nothing, so a class that buffers its output has to override it.
void o_file::Flush() {}

void o_file::Write(const void* buffer, std::uint32_t size) {
    std::uint32_t written = 0;
    Write(buffer, size, &written);
    // A partial write without an error of its own counts as a full disk; the part already written
    // stays written.
    if (IsOk() && written < size) {
        RecordError(FILE_LOCATION("o_file::Write"), FileErrors::kDiskFull);
    }
}

void raccess_file::Rewind() {
    SeekBegin(0);
}

std::uint64_t raccess_file::GetSize() {
    // Measures by moving: at position 10 of a 100-byte file it notes 10, seeks to the end for 100,
    // then returns to 10. The old position must be read before SeekEnd loses it.
    const std::uint64_t position = SeekCurrent(0);
    const std::uint64_t size = SeekEnd(0);
    SeekBegin(position);
    return size;
}

void raccess_file::Unlock(std::uint64_t, std::uint64_t) {
    RecordErrorIfOk(FILE_LOCATION("raccess_file::Unlock"), FileErrors::kNotSupported);
}

void ri_file::LockShared(std::uint64_t, std::uint64_t, bool) {
    RecordErrorIfOk(FILE_LOCATION("ri_file::LockShared"), FileErrors::kNotSupported);
}

void ro_file::LockExclusive(std::uint64_t, std::uint64_t, bool) {
    RecordErrorIfOk(FILE_LOCATION("ro_file::LockExclusive"), FileErrors::kNotSupported);
}

// --- i_dir ---------------------------------------------------------------------

i_dir* i_dir::OpenSelf() {
    // Null comes without a recorded error, so callers must test the pointer and not rely on IsOk.
    return nullptr;
}

i_dir* i_dir::OpenSpecialDir(std::uint32_t) {
    RecordError(FILE_LOCATION("i_dir::OpenSpecialDir"), FileErrors::kNotSupported);
    return nullptr;
}

const char16_t* i_dir::GetPath() {
    return nullptr;
}

std::uint32_t i_dir::GetDriveKind() {
    return EntryKind::kUnknownDrive;
}

void i_dir::GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
    // Each output is optional, and those given are zeroed so that a caller who ignores the error
    // reads no stale numbers.
    if (total) *total = 0;
    if (free) *free = 0;
    if (available) *available = 0;
    RecordError(FILE_LOCATION("i_dir::GetDriveSize"), FileErrors::kNotSupported);
}

void i_dir::GetVolumeLabel(char16_t* buffer, std::uint32_t capacity) {
    // With a capacity of 0 there is no room even for the terminator, so the buffer is left
    // untouched.
    if (buffer && capacity != 0) buffer[0] = u'\0';
    RecordError(FILE_LOCATION("i_dir::GetVolumeLabel"), FileErrors::kNotSupported);
}

// Accepts both slashes when splitting a path, although GetPathSeparator offers only the backslash
// for building one.
bool i_dir::IsPathSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

char16_t i_dir::GetPathSeparator() {
    return u'\\';
}

bool i_dir::HasWindowsNames() {
    return false;
}

void i_dir::EnableNotification(change_sink*) {
    RecordError(FILE_LOCATION("i_dir::EnableNotification"), FileErrors::kNotSupported);
}

void i_dir::RenewNotification() {}

i_dir::result_pair i_dir::ResolveSymLinks(const file_identifier* id) {
    // The directory is opened first, so even without an identifier the caller receives a directory
    // paired with null.
    result_pair result{OpenDir(u"."), nullptr};
    if (!IsOk()) return result;
    if (id == nullptr) return result;
    // The clone is a separate object, so the result does not depend on how long the caller keeps
    // id.
    result.second = id->Clone();
    return result;
}

void* i_dir::GetItemIdList(const file_identifier*, bool) {
    return nullptr;
}

i_dir::result_pair i_dir::ResolvePath(const char16_t*) {
    return {nullptr, nullptr};
}

void* i_dir::GetShellFolder() {
    return nullptr;
}

void i_dir::IOCTL(ioctl_request*) {
    RecordError(FILE_LOCATION("i_dir::IOCTL"), FileErrors::kNotSupported);
}

i_dir* si_dir::OpenSpecialDir(std::uint32_t) {
    // Same outcome as the i_dir default; only the recorded location differs, telling which class
    // refused.
    RecordError(FILE_LOCATION("si_dir::OpenSpecialDir"), FileErrors::kNotSupported);
    return nullptr;
}

i_dir* ri_dir::OpenSpecialDir(std::uint32_t) {
    RecordError(FILE_LOCATION("ri_dir::OpenSpecialDir"), FileErrors::kNotSupported);
    return nullptr;
}

// --- iterator ------------------------------------------------------------------

const char16_t* i_dir::iterator::GetShortName() {
    return nullptr;
}
const char16_t* i_dir::iterator::GetDisplayName() {
    // Goes through the iterator's own GetName, so overriding that changes both names together.
    return GetName();
}
void* i_dir::iterator::Reserved5() {
    return nullptr;
}
std::uint64_t i_dir::iterator::GetAllocationSize() {
    return GetSize();
}
std::int64_t i_dir::iterator::GetLastWriteTime() {
    // The four time defaults give 0, which UnixMsToFileTime and FileTimeToUnixMs pass through as 0
    // instead of shifting it by the epoch difference.
    return 0;
}
std::int64_t i_dir::iterator::GetChangeTime() {
    return 0;
}
std::int64_t i_dir::iterator::GetCreationTime() {
    return 0;
}
std::int64_t i_dir::iterator::GetLastAccessTime() {
    return 0;
}
std::uint32_t i_dir::iterator::GetAttributes() {
    // All 32 bits are set, so a caller has to compare with this value before testing single
    // attribute bits, or each of them appears present.
    return 0xFFFFFFFFu;
}
std::uint32_t i_dir::iterator::Reserved14() {
    return 0xFFFFFFFFu;
}
bool i_dir::iterator::IsHidden() {
    return false;
}
std::uint32_t i_dir::iterator::Reserved16() {
    return 0xFFFFFFFFu;
}
std::uint32_t i_dir::iterator::Reserved17() {
    return 0xFFFFFFFFu;
}
const char16_t* i_dir::iterator::GetOwnerSid() {
    return nullptr;
}
std::uint32_t i_dir::iterator::GetHardlinkCount() {
    return 1;
}
void* i_dir::iterator::Reserved20() {
    return nullptr;
}
void* i_dir::iterator::Reserved21() {
    return nullptr;
}
std::uint32_t i_dir::iterator::GetLocationKind() {
    return 1;
}
std::uint64_t i_dir::iterator::InodeId() {
    // The same value for each entry, so equal ids prove nothing where this default is in force.
    return 0;
}
const char16_t* i_dir::iterator::GetLinkTarget() {
    return nullptr;
}

// --- o_dir ---------------------------------------------------------------------

void o_dir::CreateHardLink(const char16_t*, const char16_t*) {
    // Like the other o_dir defaults, this records unconditionally and so replaces an earlier
    // error, unlike file_object::IOCTL.
    RecordError(FILE_LOCATION("o_dir::CreateHardLink"), FileErrors::kNotSupported);
}

void o_dir::CreateSymLink(const char16_t*, const char16_t*, std::uint32_t, const void*) {
    RecordError(FILE_LOCATION("o_dir::CreateSymLink"), FileErrors::kNotSupported);
}

void o_dir::SetAccessRights(const char16_t*, const security_source*) {
    RecordError(FILE_LOCATION("o_dir::SetAccessRights"), FileErrors::kNotSupported);
}

void o_dir::SetDOSAttributes(const char16_t*, std::uint32_t) {
    RecordError(FILE_LOCATION("o_dir::SetDOSAttributes"), FileErrors::kNotSupported);
}

void o_dir::SetUnixPermissions(const char16_t*, std::uint32_t) {
    RecordError(FILE_LOCATION("o_dir::SetUnixPermissions"), FileErrors::kNotSupported);
}

void o_dir::SetUnixOwner(const char16_t*, std::uint32_t, std::uint32_t) {
    RecordError(FILE_LOCATION("o_dir::SetUnixOwner"), FileErrors::kNotSupported);
}

void o_dir::CreateDeviceNode(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t) {
    RecordError(FILE_LOCATION("o_dir::CreateDeviceNode"), FileErrors::kNotSupported);
}

void o_dir::IOCTL(ioctl_request*) {
    RecordError(FILE_LOCATION("o_dir::IOCTL"), FileErrors::kNotSupported);
}

// --- rio_dir -------------------------------------------------------------------

ro_file* rio_dir::CreateO(const char16_t* name, bool shareAll, const security_source* security) {
    // A file opened for reading and writing also serves as an output file, so one CreateIO covers
    // both requests.
    return CreateIO(name, shareAll, security);
}

i_dir* rio_dir::OpenSelf() {
    return OpenDir(u".");
}

i_dir* rio_dir::OpenSpecialDir(std::uint32_t) {
    RecordError(FILE_LOCATION("rio_dir::OpenSpecialDir"), FileErrors::kNotSupported);
    return nullptr;
}

void rio_dir::IOCTL(ioctl_request* request) {
    // Both i_dir and o_dir define IOCTL; naming one settles the choice, and the error therefore
    // carries the location of i_dir::IOCTL.
    i_dir::IOCTL(request);
}
