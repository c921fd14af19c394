/*
 * Reports the state of one vSphere task to a receiver supplied by the caller. GetStatus wraps that
 * receiver in a processor on its own stack and hands it to VixSupp with the task id; the processor
 * turns the TaskInfo it is given into progress, error and state calls. A task that is not found
 * surfaces as an exception, not as a return value.
 */
#include "vsphere/vix_task_status.h"

#include "core/format.h"
#include "core/messages.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_task_status");

namespace NimbrelRaw {
namespace {

constexpr std::uint32_t kMsgTaskNotFound = 5250;

class TaskInfoProcessorImpl : public TaskInfoProcessor {
public:
    explicit TaskInfoProcessorImpl(TaskStatusReceiver& receiver) : Receiver(receiver) {}

    void ProcessTaskInfo(ns1__TaskInfo* info) override {
        if (!info) return;
        // Progress and error are optional, so each is passed on only when present; the state goes
        // last, when the receiver already has the error that explains it.
        if (info->progress) Receiver.OnProgress(*info->progress);
        if (info->error) {
            Common::Error error = MakeErrorFromLocalizedFault(
                WI_LOCATION_AT("TaskInfoProcessorImpl::ProcessTaskInfo", __LINE__), *info->error);
            Receiver.OnError(error);
        }
        Receiver.OnState(TaskStateFromString(info->state));
    }

private:
    TaskStatusReceiver& Receiver;
};

class VixTaskStatusImpl : public VixTaskStatus {
public:
    VixTaskStatusImpl(std::shared_ptr<VixSupp> supp, const std::string& taskId)
        : Supp(std::move(supp)), TaskId(taskId) {}

    bool GetStatus(TaskStatusReceiver& receiver) override {
        TaskInfoProcessorImpl processor(receiver);
        // A false result becomes a thrown error, so this method returns true or not at all.
        if (!Supp->ProcessTaskInfo(TaskId, processor)) throw CreateTaskNotFoundError(TaskId);
        return true;
    }

private:
    std::shared_ptr<VixSupp> Supp;
    std::string TaskId;
};

}  // namespace

TaskState TaskStateFromString(const std::string& state) {
    // The match is exact and case-sensitive: "Success" gives Unknown.
    if (state == "queued") return TaskState::Queued;
    if (state == "running") return TaskState::Running;
    if (state == "success") return TaskState::Success;
    if (state == "error") return TaskState::Error;
    return TaskState::Unknown;
}

std::unique_ptr<VixTaskStatus> CreateVixTaskStatus(std::shared_ptr<VixSupp> supp,
                                                   const std::string& taskId) {
    return std::make_unique<VixTaskStatusImpl>(std::move(supp), taskId);
}

Common::Error CreateTaskNotFoundError(const std::string& taskId) {
    const char16_t* text = Common::GetMessageText(kMsgTaskNotFound);
    return Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("VixTaskStatusImpl::GetStatus", __LINE__), kErrTaskNotFound,
        Common::FormatMessage(text ? text : u"", taskId));
}

}  // namespace NimbrelRaw
