#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "core/format.h"
#include "core/messages.h"
#include "domain/files_to_install.h"
#include "domain/temporary_directory.h"
#include "flow/byte_size.h"
#include "fs/tree_utils.h"
#include "fs/windows_dir.h"
#include "logic/installer_logic_base.h"
#include "operations/plan_disk_usage.h"
#include "operations/plan_messages.h"
#include "platform/win_utils.h"
#include "winsys/env.h"
#include "winsys/file.h"
#include "winsys/shell.h"
#include "winsys/shlwapi.h"
#include "winsys/volume.h"

WI_SOURCE_FILE("enterprise/installer/impl/space_requirements/disk_usage");

namespace {

// a + b; "An internal error." when the sum does not fit 64 bits.
std::uint64_t CheckedSum(std::uint64_t a, std::uint64_t b, const char* function) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b)
        throw EnterpriseInstaller::InternalError(WI_LOCATION_AT(function, __LINE__));
    return a + b;
}

}  // namespace

namespace EnterpriseInstaller {
namespace {

namespace Msg = TolvInstaller::PlanMessages;

char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

[[noreturn]] void ThrowFolderMapFailed(std::uint32_t line) {
    throw Common::Error::ErrorWithText(
        WI_LOCATION_AT("EnterpriseInstaller::FolderHandler::FolderHandler", line), kFolderMapFailed,
        Common::GetMessageText(Msg::kInternalErrorOccurred));
}

// The drive letter of a special folder, or none when the shell does not
// give the folder or gives it without a drive.
std::optional<char16_t> FolderDrive(int csidl) {
    WCHAR path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return std::nullopt;
    const int drive = PathGetDriveNumberW(path);
    if (drive < 0) return std::nullopt;
    return static_cast<char16_t>(u'A' + drive);
}

char16_t RequiredFolderDrive(int csidl) {
    const auto drive = FolderDrive(csidl);
    if (!drive) ThrowFolderMapFailed(__LINE__);
    return *drive;
}

FolderMap BuildFolderMap() {
    FolderMap map;
    map[u"SystemFolder"] = RequiredFolderDrive(CSIDL_SYSTEM);
    map[u"System64Folder"] = RequiredFolderDrive(CSIDL_SYSTEM);
    map[u"CommonFilesFolder"] = RequiredFolderDrive(CSIDL_PROGRAM_FILES_COMMON);
    // The x86 folder when the shell gives it; a given folder without a
    // drive letter is an error like the others, not a reason to fall back.
    WCHAR x86[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, x86, CSIDL_PROGRAM_FILES_COMMONX86, FALSE)) {
        const int drive = PathGetDriveNumberW(x86);
        if (drive < 0) ThrowFolderMapFailed(__LINE__);
        map[u"CommonFiles64Folder"] = static_cast<char16_t>(u'A' + drive);
    } else {
        map[u"CommonFiles64Folder"] = RequiredFolderDrive(CSIDL_PROGRAM_FILES_COMMON);
    }
    map[u"ProgramMenuFolderPerMachine"] = RequiredFolderDrive(CSIDL_COMMON_PROGRAMS);
    map[u"LocalAppDataFolder"] = RequiredFolderDrive(CSIDL_LOCAL_APPDATA);
    map[u"CommonAppDataFolder"] = RequiredFolderDrive(CSIDL_COMMON_APPDATA);
    return map;
}

// The process's folder map: built on first use and kept; a failed build
// is tried again by the next use.
std::mutex g_folderLock;
std::optional<FolderMap>* g_folders = new std::optional<FolderMap>;

FolderMap ProcessFolderMap() {
    std::lock_guard<std::mutex> guard(g_folderLock);
    if (!*g_folders) *g_folders = BuildFolderMap();
    return **g_folders;
}

std::set<std::u16string> SelectedFeatures(const std::shared_ptr<Specification>& specification) {
    std::set<std::u16string> features;
    const auto filter = MakeSelectedPropertyFilter(CreateSelection(specification), "msi.feature");
    for (const auto& unit : specification->Select(filter))
        features.insert(unit->GetProperty("msi.feature"));
    return features;
}

}  // namespace

std::int64_t DiskUsageInfo::GetDifferenceBytesWithTemp() const {
    const std::uint64_t needed = CheckedSum(
        required, temporary, "EnterpriseInstaller::DiskUsageInfo::GetDifferenceBytesWithTemp");
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(1) << 63;
    if (available >= needed) {
        const std::uint64_t surplus = available - needed;
        if (surplus >= kLimit)
            throw InternalError(WI_LOCATION_AT(
                "EnterpriseInstaller::DiskUsageInfo::GetDifferenceBytesWithTemp", __LINE__));
        return static_cast<std::int64_t>(surplus);
    }
    const std::uint64_t shortage = needed - available;
    if (shortage > kLimit)
        throw InternalError(WI_LOCATION_AT(
            "EnterpriseInstaller::DiskUsageInfo::GetDifferenceBytesWithTemp", __LINE__));
    if (shortage == kLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(shortage);
}

void DiskUsageInfo::Add(const DiskUsageInfo& other) {
    const std::uint64_t newRequired =
        CheckedSum(required, other.required, "EnterpriseInstaller::DiskUsageInfo::Add");
    const std::uint64_t newTemporary =
        CheckedSum(temporary, other.temporary, "EnterpriseInstaller::DiskUsageInfo::Add");
    total = other.total;
    available = other.available;
    required = newRequired;
    temporary = newTemporary;
}

FolderMap FolderHandler::GetDrives(const std::u16string& targetFolder) {
    FolderMap map = ProcessFolderMap();
    const auto perMachine = map.find(u"ProgramMenuFolderPerMachine");
    if (perMachine == map.end()) ThrowFolderMapFailed(__LINE__);
    map[u"ProgramMenuFolder"] = perMachine->second;
    const int drive = PathGetDriveNumberW(targetFolder.c_str());
    if (drive >= 0) map[u"TARGETDIR"] = static_cast<char16_t>(u'A' + drive);
    return map;
}

void FolderHandler::Forget() {
    std::lock_guard<std::mutex> guard(g_folderLock);
    g_folders->reset();
}

void DiskUsageAnalyzer::Consume(const Msi::Component& row) {
    const auto found = folders_.find(row.Directory);
    if (found == folders_.end()) return;
    // The File table's size is an unsigned 32-bit number.
    const auto size = static_cast<std::uint32_t>(row.FileSize);
    std::uint64_t& counter = (*counters_)[found->second];
    counter = CheckedSum(counter, size, "DiskUsageAnalyzer::Consume");
}

MsiSpaceUsageService::MsiSpaceUsageService(std::shared_ptr<InstallationFiles> files,
                                           std::shared_ptr<Msi::PackageRepository> repository,
                                           std::shared_ptr<Specification> specification,
                                           std::shared_ptr<InstallationModeService> modes)
    : files_(std::move(files)),
      repository_(std::move(repository)),
      specification_(std::move(specification)),
      modes_(std::move(modes)) {}

DiskUsageMap MsiSpaceUsageService::GetDiskUsage(const std::u16string& targetFolder) {
    const std::set<std::u16string> features = SelectedFeatures(specification_);
    if (features.empty()) return {};

    std::map<char16_t, std::uint64_t> counters;
    DiskUsageAnalyzer analyzer(FolderHandler::GetDrives(targetFolder), &counters);
    for (const auto& package : repository_->GetPackages()) {
        for (auto rows = package->GetComponents(features); rows->IsValid(); rows->Next())
            analyzer.Consume(rows->Value());
    }

    std::uint64_t installationFiles = 0;
    for (const auto& file :
         AllFilesToInstallResolver(specification_, repository_, modes_).Resolve())
        installationFiles = CheckedSum(installationFiles, files_->Open(file.name)->GetSize(),
                                       "EnterpriseInstaller::MsiSpaceUsageService::GetDiskUsage");

    const std::u16string tempPath = GetDefaultTempDirPath();
    const char16_t tempDrive = tempPath.empty() ? u'\0' : Upper(tempPath[0]);
    const bool needsFiles = specification_->Any(
        MakeSelectedPropertyFilter(CreateSelection(specification_), "requiresInstallationFiles"));
    const std::uint64_t onTarget = needsFiles ? installationFiles : 0;
    const char16_t targetDrive = targetFolder.empty() ? u'\0' : Upper(targetFolder[0]);

    DiskUsageMap result;
    const DWORD drives = GetLogicalDrives();
    for (int bit = 0; bit < 26; ++bit) {
        if (!(drives & (1u << bit))) continue;
        const char16_t letter = static_cast<char16_t>(u'A' + bit);
        const char16_t root[] = {letter, u':', u'\0'};
        // Fixed drives, and whatever drive the target folder or the
        // temporary copy is on: their room is needed whatever their type.
        const bool counted =
            letter == targetDrive || letter == tempDrive || GetDriveTypeW(root) == DRIVE_FIXED;
        ULARGE_INTEGER available{}, total{};
        if (!counted || !GetDiskFreeSpaceExW(root, &available, &total, nullptr)) continue;
        DiskUsageInfo info;
        info.total = total.QuadPart;
        info.available = available.QuadPart;
        const auto counter = counters.find(letter);
        info.required = CheckedSum(counter == counters.end() ? 0 : counter->second,
                                   letter == targetDrive ? onTarget : 0,
                                   "EnterpriseInstaller::MsiSpaceUsageService::GetDiskUsage");
        info.temporary = letter == tempDrive ? installationFiles : 0;
        result[letter].Add(info);
    }
    return result;
}

void DiskUsageInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    if (diskUsage_->IsEnoughSpace()) return;
    if (!productExpert_->IsUpgrade()) return;
    std::u16string text = Common::GetMessageText(Msg::kNotEnoughSpace);
    const std::u16string line = Common::GetMessageText(Msg::kRequiredOnDrive);
    for (const auto& record : diskUsage_->GetDiskUsage()) {
        if (record.requiredWithTemp == 0) continue;
        const auto bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(
            record.requiredWithTemp,
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        text += u"\n";
        text += Common::FormatW(line, {TolvInstaller::FormatByteSize(bytes), record.drive});
    }
    consumer.Consume(Issue(kSeverityError, kIssueNotEnoughSpace, text));
}

bool IsValidFolderPath(const std::u16string& path) {
    // No folder path is as long as MAX_PATH (PathCanonicalizeW refuses
    // one): a longer text is refused without a look at its characters, so
    // a check per keystroke costs nothing more once the text is that long.
    if (path.size() >= MAX_PATH) return false;
    for (const char16_t c : path) {
        const UINT type = PathGetCharTypeW(c);
        if (type == GCT_INVALID || type == GCT_WILD) return false;
    }
    WCHAR canonical[MAX_PATH + 1] = {};
    if (!PathCanonicalizeW(canonical, path.c_str())) return false;
    WCHAR qualified[MAX_PATH + 1] = {};
    if (!PathSearchAndQualifyW(canonical, qualified, MAX_PATH + 1)) return false;
    // Already absolute and canonical: qualifying the canonical form gives
    // back the path as it was typed.
    if (path != qualified) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const int drive = PathGetDriveNumberW(qualified);
    if (drive < 0) return false;
    const char16_t root[] = {static_cast<char16_t>(u'A' + drive), u':', u'\0'};
    if (!PathIsDirectoryW(root)) return false;
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    auto* windows = dynamic_cast<win32_dir*>(current.get());
    if (!windows) return false;
    std::unique_ptr<win32_dir> directory(windows->OpenWin32Dir(path.c_str()));
    return directory != nullptr;
}

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

namespace Msg = PlanMessages;

DiskUsageManagementImpl::DiskUsageManagementImpl(
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> files,
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository,
    std::shared_ptr<EnterpriseInstaller::Specification> specification,
    std::shared_ptr<EnterpriseInstaller::InstallationModeService> modes,
    std::shared_ptr<ProductSettings> settings)
    : service_(std::make_shared<EnterpriseInstaller::MsiSpaceUsageService>(
          std::move(files), std::move(repository), std::move(specification), std::move(modes))),
      settings_(std::move(settings)) {}

void DiskUsageManagementImpl::Update() {
    EnterpriseInstaller::DiskUsageMap usage = service_->GetDiskUsage(settings_->GetTargetDir());
    bool enough = true;
    for (const auto& [letter, info] : usage)
        if (info.GetDifferenceBytesWithTemp() < 0) enough = false;
    usage_ = std::move(usage);
    enough_ = enough;
}

std::vector<DiskUsageRecord> DiskUsageManagementImpl::GetDiskUsage() {
    std::vector<DiskUsageRecord> records;
    records.reserve(usage_.size());
    for (const auto& [letter, info] : usage_) {
        DiskUsageRecord record;
        record.drive = std::u16string(1, letter);
        record.required = info.required;
        record.requiredWithTemp = CheckedSum(
            info.required, info.temporary, "TolvInstaller::DiskUsageManagementImpl::GetDiskUsage");
        record.available = info.available;
        records.push_back(record);
    }
    return records;
}

void UpdateDiskUsageOperation::Execute(EnterpriseInstaller::OperationHandler& /*handler*/) {
    logic_->GetDiskUsageManagement()->Update();
}

std::u16string GetDefaultTargetDir() {
    const auto fail = [](std::uint32_t line) {
        return Common::Error::ErrorWithText(
            WI_LOCATION_AT("TolvInstaller::GetDefaultTargetDir", line), kDefaultTargetDirFailed,
            Common::GetMessageText(Msg::kDefaultTargetDirFailed));
    };
    std::vector<WCHAR> buffer(MAX_PATH, u'\0');
    if (Windows::IsWow64()) {
        const char16_t* name = u"ProgramW6432";
        DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            name = u"ProgramFiles";
            n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        }
        if (n > buffer.size()) buffer.resize(n);
        n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0 || n >= buffer.size()) {
            Common::Error e = fail(__LINE__);
            e.AddWindowsError(static_cast<std::int32_t>(GetLastError()));
            throw e;
        }
    } else {
        const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr,
                                            SHGFP_TYPE_CURRENT, buffer.data());
        if (FAILED(hr)) {
            Common::Error e = fail(__LINE__);
            e.AddHResult(hr);
            throw e;
        }
    }
    // PathAppendW works in a buffer of MAX_PATH characters.
    if (buffer.size() < MAX_PATH) buffer.resize(MAX_PATH, u'\0');
    if (std::char_traits<char16_t>::length(buffer.data()) >= MAX_PATH ||
        !PathAppendW(buffer.data(), Common::GetMessageText(Msg::kProductFolder)))
        throw fail(__LINE__);
    return buffer.data();
}

}  // namespace TolvInstaller
