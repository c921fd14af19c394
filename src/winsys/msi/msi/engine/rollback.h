// The rollback script of an installation: every change is written to the
// script before it is made, so that a failed, cancelled or killed
// installation can be undone, in the reverse order, from the script alone.
//
// While an installation runs, the machine shows it as in progress: the
// registry key HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\InProgress
// (its default value names the marker file) and the marker
// file C:\Windows\Installer\inprogressinstallinfo.ipi, which names the
// product and its script. Both go once the installation has committed or
// has been rolled back; a killed installation leaves them behind, and the
// next installation offers to undo it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "registry/store.h"
#include "winsys/base.h"

namespace winsys::msi::engine {

struct UndoStep {
    enum Kind {
        FileCreated,     // a: path
        FileMoved,       // a: path, b: where the original was moved (put back)
        DirCreated,      // a: path
        ValueWritten,    // a: root, b: view, c: key, d: name, existed, type, data
        KeyCreated,      // a: root, b: view, c: key
        ServiceCreated,  // a: name
        StagingCreated,  // a: the engine's own scratch folder, removed with its content
        FolderMoved,     // a: a folder of files, b: where it was moved whole (put back)
        // a: root, b: view, c: key; data: the key's values in their order
        // (SaveValues), put back in place of what the key then holds; a
        // key that is gone is made again.
        ValuesSaved,
        // c: a key below HKLM by its stored path (no view applies); data:
        // the key with everything below it (SaveTree), or with `type` 1 its
        // values alone, put back in place of what is there then (a key that
        // is gone is made again). `existed` false: the key was not there,
        // and what is there then goes.
        TreeSaved,
        DirRemoved,     // a: an empty folder that was removed (made again)
        ServiceStopped  // a: a service that was running when it was stopped (started again)
    };
    Kind kind = FileCreated;
    std::u16string a, b, c, d;
    bool existed = false;
    DWORD type = 0;
    std::vector<BYTE> data;
    // The host path of b for FileMoved and FolderMoved, when the engine
    // knew it as it moved the file or folder (kept in memory only: the
    // script names Windows paths).
    std::string hostB;
};

// A step of a rollback that could not be undone: what was to be restored,
// where what is left of it is, and the error.
struct UndoFailure {
    std::u16string target;
    std::u16string kept;  // where the original stays (a file moved aside), or empty
    DWORD error = 0;
};

// A line for the log of a step that could not be undone.
std::u16string FailureLine(const UndoFailure& failure);

// The step that puts back the values of the key `key` of `root` in the
// view `view` ("32" or "64") as they are now; false when the key cannot be
// read (a key that is not there gives a step with `existed` false).
bool SaveValues(HKEY root, const std::u16string& rootName, const std::u16string& view,
                const std::u16string& key, UndoStep* step);
// The step that puts back the key at `path` below HKLM (its stored path)
// as it is now: with everything below it, or its values alone.
UndoStep SaveTree(reg::Tx& tx, const std::vector<std::u16string>& path, bool valuesOnly);

class RollbackScript {
public:
    RollbackScript() = default;
    RollbackScript(const RollbackScript&) = delete;
    RollbackScript& operator=(const RollbackScript&) = delete;
    ~RollbackScript();

    // Starts the script of an installation and marks the machine; false
    // when the script cannot be written.
    bool Begin(const std::u16string& productCode, const std::u16string& productName);
    // Writes the step to the script, then keeps it; false when the write
    // fails (the change must then not be made).
    bool Record(const UndoStep& step);
    // Writes the steps to the script in one write, then keeps them; false
    // when the write fails (none of the changes may then be made).
    bool Record(std::span<const UndoStep> steps);
    // Undoes the kept steps in the reverse order; `onStep` runs before each.
    // The steps that could not be undone, each with what it left where.
    template <typename Fn>
    std::vector<UndoFailure> Undo(Fn onStep) {
        std::vector<UndoFailure> failures;
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            onStep(*it);
            UndoFailure f;
            if (!UndoOne(*it, &f)) failures.push_back(std::move(f));
        }
        steps_.clear();
        return failures;
    }
    std::size_t Size() const { return steps_.size(); }
    bool Active() const { return fd_ >= 0; }
    // Ends the installation: the script, the marker and the key go; the
    // files and folders moved aside (FileMoved, FolderMoved) are deleted
    // when `committed`.
    void End(bool committed);

    // Undoes one step; false, with what it left where, when it could not.
    // A step that cannot be undone keeps what it has: a file moved aside
    // stays where it was moved.
    static bool UndoOne(const UndoStep& step, UndoFailure* failure);

private:
    int fd_ = -1;
    std::u16string path_;
    std::vector<UndoStep> steps_;
};

// A suspended installation left by a killed process.
struct SuspendedInstallation {
    std::u16string productCode;
    std::u16string productName;
    std::u16string script;  // the script's path; empty when it is lost
};

// Whether the machine shows an installation in progress.
bool FindSuspended(SuspendedInstallation* out);
// Undoes a suspended installation from its script and clears the marks;
// the steps that could not be undone. Rollback scripts that hold no step
// and that no installation names any more go too.
std::vector<UndoFailure> UndoSuspended(const SuspendedInstallation& suspended);

// The folder of the installer's own files: C:\Windows\Installer.
std::u16string InstallerFolder();
// Host path of a Windows path of the machine; empty when it maps nowhere.
std::string Host(const std::u16string& windowsPath);

}  // namespace winsys::msi::engine
