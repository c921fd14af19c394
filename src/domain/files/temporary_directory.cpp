// Temporary directories, archive extraction and the CA certificate storage.
#include "domain/temporary_directory.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "app/services/specification.h"
#include "core/format.h"
#include "core/guid.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "domain/archive_entry.h"
#include "domain/installation_file_errors.h"
#include "fs/file_utils.h"
#include "fs/tree_utils.h"
#include "platform/security.h"
#include "winsys/aclapi.h"
#include "winsys/file.h"
#include "winsys/process.h"
#include "winsys/security.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/installer/resource_temp_dir/temporary_directory");

namespace EnterpriseInstaller {

namespace {

std::u16string NewGuidName() {
    GUID guid{};
    if (!Common::GenerateGuid(guid))
        throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::TemporaryDirectory", __LINE__));
    char text[40];
    std::snprintf(text, sizeof text, "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return Core::WidenUtf8String(text);
}

void RaiseIfFailed(file_object* object) {
    if (object && !object->IsOk()) throw object->TakeLastError();
}

bool RoundTripsUtf8(const std::u16string& text) {
    std::string narrow;
    if (!Core::EncodeUtf8(narrow, text.data(), text.size())) return false;
    std::u16string back;
    return Core::DecodeUtf8(back, narrow.data(), narrow.size()) && back == text;
}

std::u16string SystemDriveRoot() {
    char16_t buffer[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (n >= 3 && n <= MAX_PATH) return std::u16string(buffer, 3);
    return u"C:\\";
}

}  // namespace

// Only the system and administrators may reach a private folder, whatever
// the folder above it lets users do: an ordinary user must not plant or
// replace a DLL, program or CA bundle that the elevated installer uses.
// A process without administrator rights also lets its own user in: it
// could not use its folder otherwise, and the run then goes on to the
// launch conditions, which tell the user why he cannot install.
void RestrictToAdministrators(const std::u16string& path, bool folder) {
    // A folder's entries pass to what is made inside it; a file has none.
    const std::u16string flags = folder ? u"OICI" : u"";
    std::u16string sddl = u"D:P(A;" + flags + u";FA;;;SY)(A;" + flags + u";FA;;;BA)";
    if (!Windows::IsAdministrator()) {
        WCHAR user[260] = {};
        if (Windows::GetCurrentUserSidString(user))
            sddl += u"(A;" + flags + u";FA;;;" + std::u16string(user) + u")";
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        Common::Error e = InternalError(
            WI_LOCATION_AT("EnterpriseInstaller::RestrictToAdministrators", __LINE__));
        e.AddWindowsError(static_cast<std::int32_t>(GetLastError()));
        throw e;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::u16string name = path;
    const DWORD result =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    if (result != ERROR_SUCCESS) {
        Common::Error e = InternalError(
            WI_LOCATION_AT("EnterpriseInstaller::RestrictToAdministrators", __LINE__));
        e.AddWindowsError(static_cast<std::int32_t>(result));
        throw e;
    }
}

namespace {

// Beside a run's own temporary folder "<name>", the file "<name>.owner"
// names the process using it: a later run removes the folder once that
// process is gone. The folder's contents stay the run's alone.
constexpr char16_t kOwnerSuffix[] = u".owner";

std::u16string OwnerMarkOf(std::u16string folder) {
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    return folder + kOwnerSuffix;
}

void WriteOwner(const std::u16string& folder) {
    const std::string pid = std::to_string(GetCurrentProcessId());
    HANDLE file = CreateFileW(OwnerMarkOf(folder).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without the mark the folder is only never cleaned by another run.
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    CloseHandle(file);
}

// The process id a mark names; 0 without a readable one.
DWORD OwnerOf(const std::u16string& mark) {
    HANDLE file = CreateFileW(mark.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char text[16] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, text, sizeof text - 1, &read, nullptr);
    CloseHandle(file);
    if (!ok || read == 0) return 0;
    std::uint64_t pid = 0;
    for (DWORD i = 0; i < read; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        pid = pid * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return pid <= 0xFFFFFFFFu ? static_cast<DWORD>(pid) : 0;
}

bool IsProcessGone(DWORD pid) {
    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        CloseHandle(process);
        return false;
    }
    return GetLastError() == ERROR_INVALID_PARAMETER;
}

void RemoveFolder(const std::u16string& path) {
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    if (!current) return;
    std::unique_ptr<rio_dir> dir(current->OpenDir(path.c_str()));
    if (dir && current->IsOk()) RemoveDirRecursive(dir.get(), false);
    current->TakeLastError();
}

}  // namespace

void RemoveTemporaryDirectoriesOfEndedRuns(const std::u16string& location) {
    std::u16string where = location;
    if (where.empty() || where.back() != u'\\') where += u'\\';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((where + u"*" + kOwnerSuffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::u16string> ended;
    const std::u16string suffix = kOwnerSuffix;
    do {
        const std::u16string name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const DWORD owner = OwnerOf(where + name);
        if (owner != 0 && owner != GetCurrentProcessId() && IsProcessGone(owner))
            ended.push_back(name.substr(0, name.size() - suffix.size()));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // A folder that cannot be removed now keeps its mark: the next run
    // tries again.
    for (const std::u16string& name : ended) {
        RemoveFolder(where + name);
        if (GetFileAttributesW((where + name).c_str()) == INVALID_FILE_ATTRIBUTES)
            DeleteFileW((where + name + suffix).c_str());
    }
}

std::u16string GetMakerDataPath(const std::u16string& folder) {
    std::u16string path = FileUtils::QueryDirectoryFullPathByID(3);
    if (path.empty() || path.back() != u'\\') path += u'\\';
    return path + Common::GetMessageText(245) + u'\\' + folder + u'\\';
}

std::u16string GetDefaultTempDirPath() {
    return GetMakerDataPath(u"Temp");
}

TemporaryDirectory::TemporaryDirectory(bool remove) : TemporaryDirectory(u"", remove) {}

TemporaryDirectory::TemporaryDirectory(const std::u16string& location, bool remove)
    : remove_(remove) {
    // The folders that runs killed on their way left behind go first, once
    // per process.
    static std::once_flag cleaned;
    std::call_once(cleaned, [] { RemoveTemporaryDirectoriesOfEndedRuns(GetDefaultTempDirPath()); });
    PrepareLocation(location, NewGuidName());
    RestrictToAdministrators(GetPath());
    if (remove_) WriteOwner(GetPath());
}

TemporaryDirectory::TemporaryDirectory(const std::u16string& location, const std::u16string& name,
                                       bool remove)
    : remove_(remove) {
    PrepareLocation(location, name);
}

void TemporaryDirectory::PrepareLocation(const std::u16string& location,
                                         const std::u16string& name) {
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    if (!current)
        throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::PrepareLocation", __LINE__));
    const std::u16string where = location.empty() ? GetDefaultTempDirPath() : location;
    std::unique_ptr<rio_dir> parent(current->OpenDir(where.c_str()));
    RaiseIfFailed(current.get());
    if (!parent)
        throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::PrepareLocation", __LINE__));
    RaiseIfFailed(parent.get());
    Common::Error created = CreateDirRecursive(parent.get(), nullptr);
    if (created.IsSet()) throw created;
    parent->CreateDir(name.c_str(), nullptr);
    if (!parent->IsOk()) {
        Common::Error e = parent->TakeLastError();
        if (!e.Find(FileErrors::kAlreadyExists).IsSet()) throw e;
    } else {
        created_ = true;
    }
    std::unique_ptr<rio_dir> dir(parent->OpenDir(name.c_str()));
    RaiseIfFailed(parent.get());
    if (!dir) throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::PrepareLocation", __LINE__));
    RaiseIfFailed(dir.get());
    directory_ = std::move(dir);
}

TemporaryDirectory::~TemporaryDirectory() {
    if (!remove_ || !directory_) return;
    const std::u16string mark = OwnerMarkOf(GetPath());
    RemoveDirRecursive(directory_.get(), false);
    DeleteFileW(mark.c_str());
}

std::u16string TemporaryDirectory::GetPath() const {
    const char16_t* p = directory_->GetPath();
    std::u16string path = p ? p : u"";
    if (path.empty() || path.back() != directory_->GetPathSeparator())
        path += directory_->GetPathSeparator();
    return path;
}

void TemporaryResources::ExtractZipFile(const std::u16string& entry,
                                        const std::u16string& fileName) {
    Common::ref_ptr<Common::sized_input> input(OpenArchiveEntry(entry));
    if (!input || !input->IsOk())
        throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::ExtractZipFile", __LINE__));
    rio_dir& dir = GetDirectory();
    std::unique_ptr<ro_file> file(dir.CreateO(fileName.c_str(), false, nullptr));
    if (!file || !dir.IsOk()) {
        Common::Error e = dir.TakeLastError();
        if (!e.IsSet() && file) e = file->TakeLastError();
        if (!e.IsSet())
            e = InternalError(WI_LOCATION_AT("EnterpriseInstaller::ExtractZipFile", __LINE__));
        throw e;
    }
    RaiseIfFailed(file.get());
    Common::Error copied = CopyArchiveEntry(*input, *file, 65536);
    if (copied.IsSet()) throw copied;
}

std::u16string TemporaryResources::Extract(const std::u16string& entry,
                                           const std::u16string& fileName) {
    const std::u16string name = fileName.empty() ? entry : fileName;
    ExtractZipFile(entry, name);
    return GetPath() + name;
}

TemporaryCertificateStorage::TemporaryCertificateStorage(bool separateFiles)
    : separateFiles_(separateFiles), resources_(std::make_unique<TemporaryResources>(true)) {
    if (!RoundTripsUtf8(resources_->GetPath()))
        resources_ = std::make_unique<TemporaryResources>(SystemDriveRoot(), true);
    if (!separateFiles_) {
        resources_->Extract(u"cert_bundle.pem");
        return;
    }
    const char16_t* count = Common::FindStringResource("number_of_certificates");
    unsigned long n = 0;
    if (count) {
        for (const char16_t* c = count; *c >= u'0' && *c <= u'9' && n < 100000; ++c)
            n = n * 10 + static_cast<unsigned long>(*c - u'0');
    }
    for (unsigned long i = 1; i <= n; ++i) {
        const std::string key = "certificate_" + std::to_string(i) + "_name";
        const std::u16string name = Common::GetStringResource(key.c_str());
        if (!IsPlainFileName(name))
            throw FilesError(
                WI_LOCATION_AT("EnterpriseInstaller::TemporaryCertificateStorage", __LINE__),
                kFileNotCreated, 5129, {name, resources_->GetPath()});
        resources_->Extract(name);
    }
}

std::string TemporaryCertificateStorage::GetPath() const {
    std::u16string path = resources_->GetPath();
    if (!separateFiles_) path += u"cert_bundle.pem";
    return Core::ConvertToUtf8(path);
}

}  // namespace EnterpriseInstaller
