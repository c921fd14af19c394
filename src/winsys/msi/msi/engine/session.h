// One installation of a package: the properties, the feature and component
// states, the directories, and the InstallExecuteSequence run with its
// standard and custom actions, its messages, its progress and its rollback.
#pragma once

#include <future>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/paths.h"
#include "msi/engine/condition.h"
#include "msi/engine/messages.h"
#include "msi/engine/package.h"
#include "msi/engine/rollback.h"
#include "msi/product_store.h"
#include "winsys/msi.h"
#include "winsys/systime.h"

namespace winsys::msi::engine {

class Session : public Symbols {
public:
    // `script` is the parent's when the session is nested (a removal run by
    // RemoveExistingProducts), else null: the session then keeps its own.
    Session(const std::u16string& packagePath, Package& package, Messenger& messenger,
            RollbackScript* parentScript);

    // Runs the installation with the command line's properties; the result
    // of MsiInstallProductW.
    UINT Run(const std::vector<MsiCommandLineProperty>& commandLine);

    // The files of one cabinet being extracted.
    enum class Outcome { Continue, Failed, Cancelled };
    struct Extraction {
        std::string root;  // host folder the extract names are below
        // Looked up once per cabinet entry: hashed, not ordered.
        std::unordered_map<std::string, const FileRow*> wanted;
        std::unordered_set<std::string> seen;
        // The host path of each wanted file to be written (a file kept as
        // it is has none), its folder made and its old file moved aside.
        std::unordered_map<const FileRow*, std::string> places;
        // The file being written, with its time stamp in the cabinet
        // (local time) and its attributes, given to it as soon as its data
        // is written: when the reader moves on to the next entry or ends.
        struct Placed {
            std::string host;  // empty when no file is being written
            std::u16string target;
            int attributes = 0;
            SYSTEMTIME time{};
        };
        Placed placed;
        // Ticks added to a local time to make it UTC: the bias in effect
        // when the extraction starts, which is the one Windows applies to
        // every date converted then.
        long long localToUtc = 0;
        unsigned long long freeBytes = 0;
        long long pendingTicks = -1;  // the progress of the last file placed
        Outcome outcome = Outcome::Continue;
    };
    // Called by the cabinet reader before each file: sends its action
    // data and checks the space; true with the extract name when the file
    // is to be written (its room made by PrepareFiles).
    bool ExtractingFile(Extraction& e, const char* name, std::string* extractName);
    // Completes the file placed last, if any. With `data` (the entry read
    // into memory) the file is made and written in one pass with its time
    // and attributes; without, the reader has written it and it gets them.
    // False when the file cannot be written (the outcome then tells).
    bool FinishPlaced(Extraction& e, const std::string_view* data);

    // Symbols
    std::u16string Property(const std::u16string& name) const override;
    std::u16string Environment(const std::u16string& name) const override;
    INSTALLSTATE FeatureAction(const std::u16string& feature) const override;
    INSTALLSTATE FeatureInstalled(const std::u16string& feature) const override;
    INSTALLSTATE ComponentAction(const std::u16string& component) const override;
    INSTALLSTATE ComponentInstalled(const std::u16string& component) const override;
    std::u16string FilePath(const std::u16string& file) const override;
    std::u16string ComponentFolder(const std::u16string& component) const override;

private:
    struct FeatureState {
        INSTALLSTATE installed = INSTALLSTATE_ABSENT;
        INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
        bool reinstall = false;
    };
    struct ComponentState {
        INSTALLSTATE installed = INSTALLSTATE_ABSENT;
        INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
        bool reinstall = false;
        bool wanted = false;  // a feature that ends local holds it
        const ComponentRow* row = nullptr;
    };
    void InitProperties(const std::vector<MsiCommandLineProperty>& commandLine);
    void ComputeStates();
    void ResolveDirectories();
    bool ValidNames() const;
    // What makes the tables inconsistent (a row naming a component,
    // feature or directory that is not there, an unknown registry root), or
    // empty.
    std::u16string TableFault() const;
    INSTALLSTATE FinalFeature(const std::u16string& feature) const;
    bool Removing(const ComponentState& c) const;
    bool Installing(const ComponentState& c) const;
    std::u16string KeyPath(const ComponentState& c) const;
    void DescribeProduct(StoredProduct& product) const;

    Outcome RunSequence();
    Outcome RunAction(const std::u16string& name);
    Outcome RunCustomAction(const std::u16string& name, const CustomActionRow& action);
    Outcome ActionStart(const std::u16string& name);
    Outcome Check(int reply);
    Outcome Error(UINT number, const std::vector<std::u16string>& params,
                  UINT style = MB_OK | MB_ICONERROR);
    Outcome ActionData(const std::u16string& templ, const std::vector<Field>& fields);
    Outcome Report(long long ticks);

    Outcome LaunchConditions();
    Outcome FindRelatedProducts();
    Outcome RemoveExistingProducts();
    Outcome InstallInitialize();
    Outcome InstallFiles();
    Outcome RemoveFiles();
    Outcome WriteRegistryValues();
    Outcome RemoveRegistryValues();
    Outcome InstallServices();
    Outcome ControlServices(int installEvent, int uninstallEvent);
    Outcome InstallFinalize();
    Outcome RegisterProduct();
    Outcome StartPackageCopy();
    void AwaitPackageCopy();

    // Makes the folders of the files, moves the files they replace aside
    // and records the changes; `places` gets the host path of each file to
    // be written.
    Outcome PrepareFiles(const std::vector<const FileRow*>& files,
                         std::unordered_map<const FileRow*, std::string>* places);
    bool EnsureFolder(const std::u16string& folder);
    // Maps the file `name` of `folder` (a Windows path ending in "\").
    bool MapFile(const std::u16string& folder, const std::u16string& name, MappedPath* m);
    bool Record(const UndoStep& step);
    // Records that an empty folder (`host` on the host) is removed; false
    // when it is not empty or the step cannot be recorded.
    bool RecordFolderRemoval(const std::u16string& folder, const std::string& host);
    void Rollback();
    long long ExecutionTicks() const;

    std::u16string packagePath_;
    Package& package_;
    Messenger& messenger_;
    RollbackScript ownScript_;
    RollbackScript* script_;
    bool nested_;
    std::map<std::u16string, std::u16string> properties_;
    std::map<std::u16string, std::u16string> directories_;  // key -> folder with "\"
    std::map<std::u16string, bool> standardFolders_;        // folders the machine has anyway
    std::set<std::u16string> standardNames_;
    // Folders InstallFiles has made (with their host paths), and folders
    // found to exist (with their mappings): the engine renames no folders,
    // so a folder is looked up once and its files in it alone.
    std::map<std::u16string, std::string> createdFolders_;
    std::map<std::u16string, MappedPath> existingFolders_;
    std::map<std::u16string, FeatureState> features_;
    // Looked up once or more per file: hashed, not ordered.
    std::unordered_map<std::u16string, ComponentState> components_;
    std::unordered_map<std::u16string, const FileRow*> files_;
    bool productInstalled_ = false;
    bool removeAll_ = false;
    bool initialized_ = false;
    bool finalized_ = false;
    bool rebootNeeded_ = false;
    bool lockHeld_ = false;
    bool rollbackFailed_ = false;  // a step of the rollback could not be undone
    std::u16string reinstallMode_;
    std::u16string registeredPackage_;  // LocalPackage of the installed product
    // The package's copy to its cached place, made beside the files'
    // extraction (see StartPackageCopy), and the place.
    std::future<bool> packageCopy_;
    std::u16string copiedPackage_;
};

}  // namespace winsys::msi::engine
