// The progress of one Windows Installer installation: the raw progress
// messages (counter resets, tick reports, action starts) of one
// MsiInstallProductW call turned into one monotone 0-100 position with the
// text of the current action, and the adapter that gives the installation's
// stages their titles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flow/progress.h"

namespace EnterpriseInstaller::Msi {

// What the external UI handler tells of the installation's progress.
class ProgressHandler {
public:
    ProgressHandler() = default;
    ProgressHandler(const ProgressHandler&) = delete;
    ProgressHandler& operator=(const ProgressHandler&) = delete;
    virtual ~ProgressHandler() = default;

    // The counter restarts with a new total; forward is false when the bar
    // runs backward (rollback).
    virtual void OnProgressReset(std::uint32_t total, bool forward) = 0;
    virtual void OnProgressReport(std::uint32_t ticks) = 0;
    // From now on each action-data message advances the counter by `ticks`.
    virtual void OnProgressActionInfo(std::uint32_t ticks) = 0;
    virtual void OnProgressActionTick() = 0;
    virtual void OnActionStart(const std::u16string& text) = 0;
    virtual void OnActionData(const std::u16string& text) = 0;
};

// The first phase: counts action starts up to a maximum.
class ActionProgress : public ProgressHandler {
public:
    ActionProgress(ProgressCallback* sink, std::uint32_t maximum) : sink_(sink), max_(maximum) {}

    void OnProgressReset(std::uint32_t, bool) override {}
    void OnProgressReport(std::uint32_t) override {}
    void OnProgressActionInfo(std::uint32_t) override {}
    void OnProgressActionTick() override {}
    void OnActionStart(const std::u16string& text) override;
    void OnActionData(const std::u16string&) override {}

private:
    void Report();

    ProgressCallback* sink_;
    std::uint32_t max_;
    std::uint32_t count_ = 0;
};

// A phase that follows the installer's tick counter.
class TicksProgress : public ProgressHandler {
public:
    explicit TicksProgress(ProgressCallback* sink) : sink_(sink) {}

    void OnProgressReset(std::uint32_t total, bool forward) override;
    void OnProgressReport(std::uint32_t ticks) override;
    void OnProgressActionInfo(std::uint32_t ticks) override { step_ = ticks; }
    void OnProgressActionTick() override;
    void OnActionStart(const std::u16string& text) override;
    void OnActionData(const std::u16string&) override {}

private:
    void Report();

    ProgressCallback* sink_;
    std::uint32_t total_ = 0;
    std::uint32_t done_ = 0;
    std::uint32_t step_ = 10;
    bool forward_ = true;
};

// The bar of one installation as weighted phases (25/4/70/rest of the
// bar): the action starts before script generation, script generation,
// execution, and the end. Each counter reset or nested "INSTALL" action
// moves to the next phase; the related products that "FindRelatedProducts"
// reports share the rest of the bar with the installation.
//
// Its ProgressCallback side is the sink its phases report to (a percentage
// of the current phase); the outer callback hears stage 4 at construction,
// stage 5 when the bar turns backward, and each change of the position.
// Every call comes from the thread that runs the installation.
class TotalProgress : public ProgressHandler, public ProgressCallback {
public:
    explicit TotalProgress(ProgressCallback* outer);

    void OnProgressReset(std::uint32_t total, bool forward) override;
    void OnProgressReport(std::uint32_t ticks) override;
    void OnProgressActionInfo(std::uint32_t ticks) override;
    void OnProgressActionTick() override;
    void OnActionStart(const std::u16string& text) override;
    void OnActionData(const std::u16string& text) override;

    void OnStage(int, const std::u16string&, unsigned) override {}
    void OnProgress(unsigned percent, const std::u16string& detail) override;

    std::uint32_t GetPosition() const { return position_; }
    // The installation ended successfully: the bar stands at 100. The
    // phases follow the order of the installer's messages, and when the
    // removal of a related product runs before the installation's own
    // script they end short of 100 (one phase is left over). After a
    // backward reset the bar stays where the rollback left it.
    void Finish();

private:
    struct Phase {
        std::shared_ptr<ProgressHandler> handler;
        std::uint32_t start;
        std::uint32_t size;
    };

    // Ranges of the four phases that begin at `first`, over [start, start+size).
    void SetPhaseRanges(std::size_t first, std::uint32_t start, std::uint32_t size);
    void AddPhases(std::uint32_t start, std::uint32_t size);
    void Rebase(std::uint32_t relatedProducts);
    void AdvancePhase();
    Phase& Current() { return phases_[current_]; }

    ProgressCallback* outer_;
    std::uint32_t position_ = 0;
    std::u16string lastAction_;
    bool forceReport_ = false;
    bool rolledBack_ = false;
    bool collecting_ = false;
    std::uint32_t relatedProducts_ = 0;
    std::vector<Phase> phases_;
    std::size_t current_ = 0;
};

// Gives stages 4 (installation) and 5 (its rollback) their titles and,
// when set, other stage numbers; everything else passes unchanged.
class MsiInstallProgressAdapter : public ProgressCallback {
public:
    explicit MsiInstallProgressAdapter(ProgressCallback* inner) : inner_(inner) {}

    void SetNames(const std::u16string& install, const std::u16string& rollback) {
        installTitle_ = install;
        rollbackTitle_ = rollback;
    }
    // 0 keeps the stage's own number.
    void SetStages(int install, int rollback) {
        installStage_ = install;
        rollbackStage_ = rollback;
    }

    void OnStage(int stage, const std::u16string& title, unsigned flags) override;
    void OnProgress(unsigned percent, const std::u16string& detail) override;

private:
    ProgressCallback* inner_;
    std::u16string installTitle_;
    std::u16string rollbackTitle_;
    int installStage_ = 0;
    int rollbackStage_ = 0;
};

// The stage numbers of an MSI installation.
constexpr int kStageMsiInstall = 4;
constexpr int kStageMsiRollback = 5;

}  // namespace EnterpriseInstaller::Msi
