// NimbrelRaw::VixTaskStatus: a task handed to the caller, read on request
// and reported to the caller's receiver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "vsphere/vim25_types.h"

namespace NimbrelRaw {

class VixSupp;

// The library's form of the vim25 TaskInfoState (4 is never produced).
enum class TaskState : std::int32_t {
    Unknown = 0,
    Queued = 1,
    Running = 2,
    Success = 3,
    Error = 5,
};

// "queued" 1, "running" 2, "success" 3, "error" 5, anything else 0.
TaskState TaskStateFromString(const std::string& state);

// Evaluates one TaskInfo (VixSupp::ProcessTaskInfo calls it).
class TaskInfoProcessor {
public:
    virtual ~TaskInfoProcessor() = default;
    virtual void ProcessTaskInfo(ns1__TaskInfo* info) = 0;
};

// What the caller of GetStatus is told, in this order: the progress (when
// the task has one), the error (when it has one), the state (always).
class TaskStatusReceiver {
public:
    virtual ~TaskStatusReceiver() = default;
    virtual void OnProgress(std::int32_t percent) = 0;
    virtual void OnState(TaskState state) = 0;
    virtual void OnError(const Common::Error& error) = 0;
};

class VixTaskStatus {
public:
    virtual ~VixTaskStatus() = default;
    // Reads the task once and reports it; true (failures throw, and a task
    // the host does not know throws 0x0053012E).
    virtual bool GetStatus(TaskStatusReceiver& receiver) = 0;
};

// Does not contact the host.
std::unique_ptr<VixTaskStatus> CreateVixTaskStatus(std::shared_ptr<VixSupp> supp,
                                                   const std::string& taskId);

// 0x0053012E "Failed to resolve a task by ID '{0}'."
Common::Error CreateTaskNotFoundError(const std::string& taskId);

}  // namespace NimbrelRaw
