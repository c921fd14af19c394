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
        FolderMoved      // a: a folder of files, b: where it was moved whole (put back)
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
    template <typename Fn>
    void Undo(Fn onStep) {
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            onStep(*it);
            UndoOne(*it);
        }
        steps_.clear();
    }
    std::size_t Size() const { return steps_.size(); }
    bool Active() const { return fd_ >= 0; }
    // Ends the installation: the script, the marker and the key go; the
    // files and folders moved aside (FileMoved, FolderMoved) are deleted
    // when `committed`.
    void End(bool committed);

    static void UndoOne(const UndoStep& step);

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
// Undoes a suspended installation from its script and clears the marks.
void UndoSuspended(const SuspendedInstallation& suspended);

// The folder of the installer's own files: C:\Windows\Installer.
std::u16string InstallerFolder();
// Host path of a Windows path of the machine; empty when it maps nowhere.
std::string Host(const std::u16string& windowsPath);

}  // namespace winsys::msi::engine
