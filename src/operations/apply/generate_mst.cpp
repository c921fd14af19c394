// MST generation: one transform per package of the selection, made from a
// working copy of the package that receives the run's settings.
#include <initializer_list>
#include <memory>

#include "app/unit_filters.h"
#include "core/messages.h"
#include "domain/experts.h"
#include "domain/temporary_directory.h"
#include "flow/codes.h"
#include "fs/file_utils.h"
#include "fs/tree_utils.h"
#include "inspection/issue_text.h"
#include "msi/msi_handle.h"
#include "msi/properties/generators_factory.h"
#include "msi/win_api.h"
#include "operations/install_phase.h"
#include "winsys/file.h"
#include "winsys/msi.h"

WI_SOURCE_FILE("operations/apply/generate_mst");

namespace TolvInstaller {

namespace {

using EnterpriseInstaller::MsiHandle;
using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

constexpr int kStageGeneratingMst = 7;
// Fresh names tried for the working copy before the generation gives up.
constexpr int kWorkingCopyNames = 1000;

// The caller passes its own line, since __LINE__ used in here would report this helper for each
// failure. The Windows Installer result is attached to the error as a Windows error.
Common::Error MsiFailure(std::uint32_t line, UINT result) {
    Common::Error error = Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::GenerateMstOperation::GeneratePackageTransform", line),
        InstallPhaseCodes::kMstGenerationFailed,
        Common::GetMessageText(InstallPhaseMessages::kMstGenerationFailed));
    error.AddWindowsError(static_cast<std::int32_t>(result));
    return error;
}

// Wraps the Windows Installer calls below, so that a failed step leaves by exception and the
// destructors close the handles and remove the working copy.
void Check(UINT result, std::uint32_t line) {
    if (result != ERROR_SUCCESS) throw MsiFailure(line, result);
}

// A new, empty file of the folder that no one else has: "temp.msi", or
// "temp-<n>.msi" when that name is taken. Removed when the scope ends.
class WorkingCopy {
public:
    // CREATE_NEW tests for the name and creates the file in one step, so a file that already
    // exists is never opened or overwritten, even if it appears between two tries.
    explicit WorkingCopy(const std::u16string& folder) {
        const std::u16string base = GenerateMstOperation::kWorkingCopy;
        // Cuts the four characters of ".msi", which leaves "temp". The names tried are then
        // "temp.msi", "temp-1.msi" and so on up to "temp-999.msi".
        const std::u16string stem = base.substr(0, base.size() - 4);
        for (int n = 0; n < kWorkingCopyNames; ++n) {
            name_ =
                n == 0 ? base : stem + u"-" + Core::WidenUtf8String(std::to_string(n)) + u".msi";
            path_ = JoinPath(folder, name_);
            HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                // Opened with no sharing, the handle would block the later opens of the same file
                // by name, so it is closed at once.
                CloseHandle(file);
                // The copy receives the run's settings, passwords among
                // them, in a folder that may be the user's own.
                try {
                    // Done while the file is still empty, so that no setting is ever written under
                    // the access list inherited from the folder.
                    EnterpriseInstaller::RestrictToAdministrators(path_, false);
                } catch (const Common::Error&) {
                    // The destructor does not run for an object whose constructor throws, so the
                    // file has to be deleted here.
                    DeleteFileW(path_.c_str());
                    throw;
                }
                created_ = true;
                return;
            }
            const DWORD error = GetLastError();
            // Only a taken name leads to the next try. Another error, such as a denied access or a
            // missing folder, would recur with each name and ends the search.
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                throw MsiFailure(__LINE__, error);
        }
        throw MsiFailure(__LINE__, ERROR_FILE_EXISTS);
    }
    // A copied object would delete the same file a second time, possibly while the other one still
    // uses it.
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;
    ~WorkingCopy() {
        if (created_) DeleteFileW(path_.c_str());
    }
    const std::u16string& Name() const { return name_; }
    const std::u16string& Path() const { return path_; }

private:
    std::u16string name_;
    std::u16string path_;
    bool created_ = false;
};

}  // namespace

// Sets one row of the Property table: an empty value deletes the row, any other value updates the
// row or inserts it. The Value column does not accept an empty value, so a property is cleared by
// removing it.
void SetPropertyRow(MSIHANDLE database, const std::u16string& name, const std::u16string& value) {
    // The values go into the statements as parameters: a value may hold
    // any character, quotes included.
    auto run = [database](const char16_t* sql, std::initializer_list<const std::u16string*> values,
                          bool* found) {
        MsiHandle view;
        MsiHandle parameters;
        *parameters.Out() = MsiCreateRecord(static_cast<UINT>(values.size()));
        // Record fields count from 1, and each '?' takes the field at its own position. The values
        // must therefore follow the order of the markers: the UPDATE passes the value first, the
        // INSERT the name first.
        UINT field = 1;
        for (const std::u16string* v : values)
            Check(MsiRecordSetStringW(parameters.Get(), field++, v->c_str()), __LINE__);
        Check(MsiDatabaseOpenViewW(database, sql, view.Out()), __LINE__);
        Check(MsiViewExecute(view.Get(), parameters.Get()), __LINE__);
        if (found) {
            MsiHandle row;
            const UINT fetched = MsiViewFetch(view.Get(), row.Out());
            // Running out of rows is the answer "not found", not a failure; other results are
            // checked as usual.
            if (fetched != ERROR_NO_MORE_ITEMS) Check(fetched, __LINE__);
            *found = fetched == ERROR_SUCCESS;
        }
        Check(MsiViewClose(view.Get()), __LINE__);
    };
    if (value.empty()) {
        run(u"DELETE FROM `Property` WHERE `Property` = ?", {&name}, nullptr);
        return;
    }
    bool exists = false;
    // The property name is the table's primary key, so inserting an existing name would fail. The
    // lookup decides between UPDATE and INSERT.
    run(u"SELECT `Property` FROM `Property` WHERE `Property` = ?", {&name}, &exists);
    if (exists)
        run(u"UPDATE `Property` SET `Value` = ? WHERE `Property` = ?", {&value, &name}, nullptr);
    else
        run(u"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {&name, &value},
            nullptr);
}

void GenerateMstOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    if (progress_)
        progress_->OnStage(kStageGeneratingMst,
                           Common::GetMessageText(InstallPhaseMessages::kGeneratingMst),
                           EnterpriseInstaller::ProgressCallback::kNoPercentage);
    // Covers the whole loop and ends on each way out, a cancellation or a failed package included.
    MstModeScope scope(logic_);
    const std::u16string folder = logic_->GetSpecification()
                                      ->Get(u"installationFiles")
                                      ->GetProperty("settings.cacheDirectory");
    for (const auto& package : logic_->GetPackageRepository()->GetPackages()) {
        // The cancel event is polled without waiting, and only between packages: a transform in
        // progress is completed first. Those already moved into place stay there.
        if (cancel_.TimedWait(0))
            throw Common::Error::ErrorWithText(
                WI_LOCATION_AT("TolvInstaller::GenerateMstOperation::Execute", __LINE__),
                Codes::kCancelled, Common::GetMessageText(FlowMessages::kCanceled));
        GeneratePackageTransform(package->GetName(), folder);
    }
}

// Copies the package, writes the script and the properties into the copy, then stores the
// difference between the two databases as "<package>.mst" beside the package. The original package
// is only read.
void GenerateMstOperation::GeneratePackageTransform(const std::u16string& packageName,
                                                    const std::u16string& folder) {
    const std::u16string reference = JoinPath(folder, packageName);
    const std::u16string transform = JoinPath(folder, packageName + u".mst");
    LogInformation(FormatLine("original msi file: '{0}'.", {Narrow(reference)}));

    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    std::unique_ptr<rio_dir> directory(current->OpenDir(folder.c_str()));
    ThrowIfFailed(*current);
    if (!directory) ThrowIfFailed(*current);

    // Declared before the database handles and the staging folder. Locals are destroyed in reverse
    // order, so on a failure the handles on the copy are closed before its file is deleted.
    WorkingCopy copy(folder);
    {
        // The inner block closes both files before Windows Installer opens the copy by its path.
        std::unique_ptr<si_file> source(directory->OpenI(packageName.c_str(), false));
        ThrowIfFailed(*directory);
        std::unique_ptr<rio_file> target(directory->OpenIO(copy.Name().c_str(), false));
        ThrowIfFailed(*directory);
        Common::Error copied = SimpleCopyFile(source.get(), target.get(), kCopyBlockSize);
        if (copied) throw copied;
    }

    // Both strings are empty when the package has no registration script, and the Binary table is
    // then left alone.
    const auto [script, binary] = FindRegistrationScript(packageName);
    if (!script.empty() && !binary.empty()) {
        LogInformation(FormatLine(
            "Add the registration script into Binary Table (file: '{0}', binary: '{1}').",
            {Narrow(script), Narrow(binary)}));
        MsiHandle database;
        Check(MsiOpenDatabaseW(copy.Path().c_str(), MSIDBOPEN_TRANSACT, database.Out()), __LINE__);
        MsiApi::CreateWinApi()->LoadFileToBinaryTable(database.Get(), script, binary);
        Check(MsiDatabaseCommit(database.Get()), __LINE__);
        // The database is committed and closed here because the same file is opened again below
        // for the properties. Closing it explicitly also lets a failure be reported.
        Check(database.Close(), __LINE__);
    }

    LogInformation("Add properties into Property Table.");
    {
        // Committed only when every row is written.
        MsiHandle database;
        Check(MsiOpenDatabaseW(copy.Path().c_str(), MSIDBOPEN_DIRECT, database.Out()), __LINE__);
        // Only the name and the value are used here; the hidden mark of a property has no effect
        // on the row. A generator that returns an empty value removes that property from the copy.
        for (const auto& property : GenerateProperties(packageName))
            SetPropertyRow(database.Get(), property.name, property.value);
        Check(MsiDatabaseCommit(database.Get()), __LINE__);
        Check(database.Close(), __LINE__);
    }

    LogInformation(FormatLine("Generating file: '{0}'...", {Narrow(transform)}));
    // The transform carries the run's settings, passwords among them, and
    // the folder may be the program's own, open to every user: it is made
    // in a folder of the system and the administrators inside it, given
    // their access list of its own and moved, with that list, into place.
    // A failure leaves no transform, whole or half made.
    EnterpriseInstaller::TemporaryDirectory staging(folder, true);
    const std::u16string staged = staging.GetPath() + packageName + u".mst";
    MsiHandle original;
    MsiHandle changed;
    Check(MsiOpenDatabaseW(reference.c_str(), MSIDBOPEN_READONLY, original.Out()), __LINE__);
    Check(MsiOpenDatabaseW(copy.Path().c_str(), MSIDBOPEN_READONLY, changed.Out()), __LINE__);
    // The changed database comes first and the reference second, so the transform turns the
    // original package into the copy. Swapped, it would describe the reverse change.
    Check(MsiDatabaseGenerateTransformW(changed.Get(), original.Get(), staged.c_str(), 0, 0),
          __LINE__);
    // A transform needs its summary information before an installation can apply it. The two zeros
    // suppress no error conditions and ask for no validation.
    Check(MsiCreateTransformSummaryInfoW(changed.Get(), original.Get(), staged.c_str(), 0, 0),
          __LINE__);
    Check(original.Close(), __LINE__);
    Check(changed.Close(), __LINE__);
    EnterpriseInstaller::RestrictToAdministrators(staged, false);
    // Replaces the transform of an earlier run. Copying is not among the flags, so the move fails
    // instead of crossing to another volume; the staging folder is created from the same folder
    // for this reason to hold.
    if (!MoveFileExW(staged.c_str(), transform.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw MsiFailure(__LINE__, GetLastError());
}

// Returns the script's path and the name of its Binary row, or two empty strings. Unlike the
// property generator it keeps the full path, because the file has to be read from there.
std::pair<std::u16string, std::u16string> GenerateMstOperation::FindRegistrationScript(
    const std::u16string& packageName) {
    const auto specification = logic_->GetSpecification();
    auto installsPackage = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    installsPackage->RequireValue("msi.package", packageName);
    auto filter = std::make_shared<
        InstSupp::AndFilter<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>>>();
    filter->Add(EnterpriseInstaller::MakeSelectedPropertyFilter(
        EnterpriseInstaller::CreateSelection(specification), "registration"));
    // Both conditions must hold for the same unit: it is selected with a "registration" property,
    // and its "msi.package" names this package.
    filter->Add(installsPackage);
    if (!specification->Any(filter)) return {};
    const auto registration = specification->Find(u"registration");
    if (!registration || registration->GetProperty("settings.mode") != u"script") return {};
    if (!registration->HasProperty("settings.script") ||
        !registration->HasProperty("settings.scriptBinary"))
        return {};
    return {registration->GetProperty("settings.script"),
            registration->GetProperty("settings.scriptBinary")};
}

// The specification lists which generators run, and the factory creates them for the transform. A
// new generator therefore has to be known to the factory and named in that list as well.
EnterpriseInstaller::MsiProperties GenerateMstOperation::GenerateProperties(
    const std::u16string& packageName) {
    EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory factory(
        EnterpriseInstaller::kMsiPropertiesForMst, logic_);
    const auto names = EnterpriseInstaller::SplitList(
        logic_->GetSpecification()->Get(u"msiPropertiesGenerators")->GetProperty("generators"));
    return EnterpriseInstaller::GenerateMsiProperties(factory, names, packageName);
}

}  // namespace TolvInstaller
