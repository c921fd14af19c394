// The snapshot operations of an existing machine: create (crash- or
// application-consistent), remove, revert, and the snapshot tree.
#include "core/assert.h"
#include "core/format.h"
#include "core/text.h"
#include "core/trace.h"
#include "machine_impl.h"
#include "vm_messages.h"
#include "vsphere/vix_faults.h"
#include "winsys/systime.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

// The largest signed 32-bit value, 2147483647. CreateSnapshot and the two reverts pass it to their
// task waits; RemoveSnapshot leaves its wait to CallTask.
constexpr std::uint32_t kNoTimeout = 0x7FFFFFFF;

void TraceText(const std::u16string& text) {
    Common::Trace(2, 73, 0, text.c_str());
}

// Quiesce faults are never repeated; everything else is the inner policy's.
class SnapshotFaultControl : public SoapFaultControl {
public:
    explicit SnapshotFaultControl(std::shared_ptr<SoapFaultControl> inner)
        : inner_(std::move(inner)) {}
    int Decide(VixSupp& supp, const Common::Error& error) override {
        // CreateSnapshot goes on after a failed wait only when the answer is 1, so 0 ends the
        // operation. The check comes before the inner policy, which therefore never sees a quiesce
        // fault.
        if (IsQuiesceFault(error)) return 0;
        return inner_->Decide(supp, error);
    }

private:
    std::shared_ptr<SoapFaultControl> inner_;
};

// The C library's asctime form with a zero-padded day, without its line end:
// "Tue Mar 05 07:08:09 2024".
std::string AsctimeUtc(const SYSTEMTIME& t) {
    // SYSTEMTIME counts the days of the week from 0 for Sunday, which is the order of this table.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[32];
    // wMonth runs from 1 to 12, so adding 11 modulo 12 turns it into a table index: March gives (3
    // + 11) % 12 = 2. The remainders also keep both indexes inside their tables for values out of
    // range. With a four-digit year the text has 24 characters, which fits the buffer with its
    // terminator.
    std::snprintf(text, sizeof text, "%s %s %02u %02u:%02u:%02u %04u", kDays[t.wDayOfWeek % 7],
                  kMonths[(t.wMonth + 11) % 12], static_cast<unsigned>(t.wDay),
                  static_cast<unsigned>(t.wHour), static_cast<unsigned>(t.wMinute),
                  static_cast<unsigned>(t.wSecond), static_cast<unsigned>(t.wYear));
    return text;
}

// Gives null both for a missing property and for a value of another type, as dynamic_cast passes a
// null pointer through. The result points into the property value and isn't owned by the caller.
const std::vector<ns1__VirtualMachineSnapshotTree*>* Roots(xsd__anyType* value) {
    auto* list = dynamic_cast<ns1__ArrayOfVirtualMachineSnapshotTree*>(value);
    return list ? &list->VirtualMachineSnapshotTree : nullptr;
}

// A node without a reference yields an empty id instead of a null access, so the walks can compare
// and collect without a check of their own.
std::string SnapshotIdOf(const ns1__VirtualMachineSnapshotTree& node) {
    return node.snapshot ? node.snapshot->__item : std::string();
}

// The tree walks below are bounded by the reader's nesting limit: a reply
// nested deeper than the bindings accept fails to read, so no walk gets a
// deeper tree.
void CollectSnapshotIds(const ns1__VirtualMachineSnapshotTree* node,
                        std::vector<std::string>& ids) {
    if (!node) return;
    // The node goes in before its children, so the ids come out parent first. A root A with the
    // children B and D, where B has a child C, gives A, B, C, D.
    ids.push_back(SnapshotIdOf(*node));
    for (const ns1__VirtualMachineSnapshotTree* child : node->childSnapshotList)
        CollectSnapshotIds(child, ids);
}

const ns1__VirtualMachineSnapshotTree* FindSnapshotNode(const ns1__VirtualMachineSnapshotTree* node,
                                                        const std::string& id) {
    if (!node) return nullptr;
    if (SnapshotIdOf(*node) == id) return node;
    // Searches depth first and stops at the first match. The result points into the tree passed
    // in, so it is valid only as long as that tree.
    for (const ns1__VirtualMachineSnapshotTree* child : node->childSnapshotList)
        if (const auto* found = FindSnapshotNode(child, id)) return found;
    return nullptr;
}

bool GetSnapshotTreeInfo(const ns1__VirtualMachineSnapshotTree* root, const std::string& id,
                         SnapshotInfo& info) {
    const ns1__VirtualMachineSnapshotTree* node = FindSnapshotNode(root, id);
    // Nothing has been written to info at this point, so a caller can try one root after another
    // with the same record.
    if (!node) return false;
    info.Id = id;
    info.Name = node->name;
    info.Description = node->description;
    info.CreateTime = static_cast<std::int64_t>(node->createTime);
    // The manifest is optional in the reply; without it the field of info keeps the value it had.
    if (node->backupManifest) info.BackupManifest = *node->backupManifest;
    return true;
}

// The ids from the node with `id` up to `node`, the found one first.
bool FindSnapshotPath(const ns1__VirtualMachineSnapshotTree* node, const std::string& id,
                      std::vector<std::string>& path) {
    // The path is written only while the recursion unwinds from a match, so a search without one
    // leaves it as it was. In a tree A, B, C where each is the parent of the next, looking for B
    // gives B, A.
    if (!node) return false;
    if (SnapshotIdOf(*node) == id) {
        path.push_back(id);
        return true;
    }
    for (const ns1__VirtualMachineSnapshotTree* child : node->childSnapshotList) {
        if (FindSnapshotPath(child, id, path)) {
            path.push_back(SnapshotIdOf(*node));
            return true;
        }
    }
    return false;
}

// Puts the text into the catalogue message and hangs the server's error beneath it as the cause,
// so a caller sees the failed operation first and can still reach the original fault.
Common::Error SnapshotError(std::uint32_t code, std::uint32_t message, const std::u16string& text,
                            const Common::Error& cause, const char* function, std::uint32_t line) {
    Common::Error error = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT(function, line), code, Common::FormatMessage(vm::Text(message), text));
    error.AddCause(cause);
    return error;
}

}  // namespace

// Starts the snapshot task and waits for it in two nested loops: a round of the outer one starts a
// task, a round of the inner one waits for that task. Returns the id of the new snapshot or throws
// an error that has the last failure as its cause.
std::string VixVirtualMachineImpl::CreateSnapshot(const std::u16string& name,
                                                  const std::u16string& description, bool quiesce) {
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr, "Supp");
    SYSTEMTIME now{};
    // GetSystemTime gives UTC, so a generated name doesn't depend on the time zone of this
    // computer.
    GetSystemTime(&now);
    // An empty name is replaced by the prefix and the time, such as "Vudozud_Tue Mar 05 07:08:09
    // 2024".
    const std::string snapshotName =
        !name.empty() ? Core::TryConvertToUtf8(name) : "Vudozud_" + AsctimeUtc(now);
    TraceText(Common::FormatMessage(
        vm::Text(quiesce ? vm::kMsgCreatingAppConsistent : vm::kMsgCreatingCrashConsistent),
        snapshotName));
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    // The request holds the addresses of this string and of the machine reference. Both are
    // declared outside the loop because the same request is sent again in every round.
    std::string descriptionText = Core::TryConvertToUtf8(description);
    ns1__CreateSnapshotRequestType request;
    request._USCOREthis = &machine;
    request.name = snapshotName;
    request.description = &descriptionText;
    // The guest's memory isn't saved, so the snapshot covers the disks and settings but not the
    // running state.
    request.memory = false;
    request.quiesce = quiesce;
    // One policy object judges both the failed calls and the failed waits of this operation,
    // across all rounds.
    auto policy = std::make_shared<SnapshotFaultControl>(CreateSoapFaultControl(5, 1));
    // Like VixSupp::CallTask, except that a wait that fails without the task
    // having failed (a lost session while the host quiesces the guest) reads
    // the same task again instead of starting a second snapshot.
    Common::Error failure;
    std::string snapshot;
    for (bool done = false; !done;) {
        _ns1__CreateSnapshot_USCORETaskResponse response;
        failure = supp->Call(&soap_call___ns1__CreateSnapshot_USCORETask, "CreateSnapshot_Task",
                             request, response, policy);
        // Call was given the policy itself, so an error that still comes back is final and ends
        // the loop.
        if (failure) break;
        // A reply without a task reference leaves nothing to wait for. It is turned into an error
        // here so that it takes the same way out as the other failures.
        if (!response.returnval) {
            failure = MakeMissingPropertyError(
                WI_LOCATION_AT("VixVirtualMachineImpl::CreateSnapshot", __LINE__), "returnval",
                "CreateSnapshot_TaskResponse");
            break;
        }
        const std::string task = response.returnval->__item;
        // There are three ways out. A finished task sets done, and so does a failure the policy
        // won't repeat. A task that failed but may be repeated leaves done false, so the outer
        // loop starts a new one. Any other repeatable failure stays in here and waits for the same
        // task id.
        for (;;) {
            try {
                snapshot = supp->WaitForTaskResultRef(task, task, kNoTimeout);
                done = true;
                break;
            } catch (const Common::Error& waitError) {
                if (policy->Decide(*supp, waitError) != 1) {
                    failure = waitError;
                    done = true;
                    break;
                }
                // The task itself failed: a new one; otherwise read it again.
                if (waitError.GetCode() == kErrTaskFailed) break;
            }
        }
    }
    if (failure) {
        // A RestrictedVersion fault selects the licence message. The error code is taken over from
        // the failure in both cases, so callers can still tell the causes apart by code.
        const bool licence = HasVimFault(failure, "RestrictedVersion");
        Common::Error error = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixVirtualMachineImpl::CreateSnapshot", __LINE__), failure.GetCode(),
            vm::Text(licence ? vm::kMsgSnapshotLicence : vm::kMsgCreateSnapshotFailed));
        error.AddCause(failure);
        throw error;
    }
    // The wait can end without an error and still bring no reference; a caller couldn't use such a
    // result, so it counts as a broken assumption.
    COMMON_ASSERT(!snapshot.empty());
    return snapshot;
}

// Removes one snapshot and treats one that no longer exists as removed, so repeating the call
// after a success does no harm.
void VixVirtualMachineImpl::RemoveSnapshot(const std::string& id) {
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr && !id.empty(), "Supp && !id.empty()");
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgRemoveSnapshot), id));
    ns1__ManagedObjectReference snapshot = MakeReference("VirtualMachineSnapshot", id);
    ns1__RemoveSnapshotRequestType request;
    request._USCOREthis = &snapshot;
    // With false the server removes this snapshot alone and keeps the ones below it in the tree.
    request.removeChildren = false;
    _ns1__RemoveSnapshot_USCORETaskResponse response;
    Common::Error error =
        supp->CallTask(&soap_call___ns1__RemoveSnapshot_USCORETask, "RemoveSnapshot_Task", request,
                       response, nullptr, CreateSoapFaultControl(5, 1));
    if (!error) return;
    // ManagedObjectNotFound means that the snapshot has already disappeared. It gets its own code,
    // and the error is then traced instead of thrown because the wanted state is reached.
    const bool gone = HasVimFault(error, "ManagedObjectNotFound");
    Common::Error outer = SnapshotError(gone ? vm::kErrSnapshotGone : vm::kErrSnapshotOperation,
                                        vm::kMsgRemoveSnapshotFailed, supp->GetSoapErrorText(),
                                        error, "VixVirtualMachineImpl::RemoveSnapshot", __LINE__);
    if (!gone) throw outer;
    Common::TraceError(2, outer);
}

// Reverts the machine to its current snapshot, which the server picks itself. The request
// therefore names the machine and no snapshot id.
void VixVirtualMachineImpl::RevertCurrentSnapshot() {
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr, "Supp");
    TraceText(vm::Text(vm::kMsgRevertCurrentSnapshot));
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__RevertToCurrentSnapshotRequestType request;
    request._USCOREthis = &machine;
    _ns1__RevertToCurrentSnapshot_USCORETaskResponse response;
    // The first argument of the fault control is 0 here and in RevertToSnapshot, where create and
    // remove pass 5.
    Common::Error error =
        supp->Call(&soap_call___ns1__RevertToCurrentSnapshot_USCORETask,
                   "RevertToCurrentSnapshot_Task", request, response, CreateSoapFaultControl(0, 1));
    // A call that succeeds without a task reference is reported like a failed one, since returnval
    // is dereferenced right after this.
    if (error || !response.returnval)
        throw SnapshotError(vm::kErrSnapshotOperation, vm::kMsgRevertSnapshotFailed,
                            supp->GetSoapErrorText(), error,
                            "VixVirtualMachineImpl::RevertCurrentSnapshot", __LINE__);
    // Waits until the revert is over; the result has no use here. An error thrown by the wait
    // reaches the caller as it is, without the text that SnapshotError adds.
    supp->WaitForTaskResultRef("RevertCurrentSnapshot", response.returnval->__item, kNoTimeout);
}

void VixVirtualMachineImpl::RevertToSnapshot(const std::string& id) {
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr, "Supp");
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgRevertToSnapshot), id));
    // Unlike in RevertCurrentSnapshot, the target of the request is the snapshot object and not
    // the machine.
    ns1__ManagedObjectReference snapshot = MakeReference("VirtualMachineSnapshot", id);
    ns1__RevertToSnapshotRequestType request;
    request._USCOREthis = &snapshot;
    _ns1__RevertToSnapshot_USCORETaskResponse response;
    Common::Error error =
        supp->Call(&soap_call___ns1__RevertToSnapshot_USCORETask, "RevertToSnapshot_Task", request,
                   response, CreateSoapFaultControl(0, 1));
    if (error || !response.returnval)
        throw SnapshotError(vm::kErrSnapshotOperation, vm::kMsgRevertSnapshotFailed,
                            supp->GetSoapErrorText(), error,
                            "VixVirtualMachineImpl::RevertToSnapshot", __LINE__);
    supp->WaitForTaskResultRef("RevertToSnapshot", response.returnval->__item, kNoTimeout);
}

std::vector<std::string> VixVirtualMachineImpl::GetAllSnapshotIDs() {
    std::vector<std::string> ids;
    // A machine without snapshots has no such property, which gives an empty list and no error.
    // There can be several roots, and the ids of one whole tree come before those of the next.
    if (const auto* roots = Roots(GetProperty("snapshot.rootSnapshotList")))
        for (const ns1__VirtualMachineSnapshotTree* root : *roots) CollectSnapshotIds(root, ids);
    return ids;
}

std::optional<std::string> VixVirtualMachineImpl::GetCurrentSnapshot() {
    auto* ref = dynamic_cast<ns1__ManagedObjectReference*>(GetProperty("snapshot.currentSnapshot"));
    // No current snapshot is an ordinary state and gives an empty optional without an assertion.
    if (!ref) return std::nullopt;
    if (ref->type_ != "VirtualMachineSnapshot") {
        COMMON_ASSERT_TEXT(false, "!\"Invalid snapshot type\"");
        return std::nullopt;
    }
    return ref->__item;
}

// Joins two sources: the settings and disks come from the snapshot object, while name,
// description, time and manifest are found only in the machine's snapshot tree.
std::unique_ptr<VixSnapshot> VixVirtualMachineImpl::GetSnapshot(const std::string& id) {
    VirtualMachine record;
    // The record gets the id of the machine, though the settings loaded into it are those kept by
    // the snapshot.
    record.Id = IdValue;
    VMDeviceLists lists;
    LoadVirtualMachineConfig(GetSupp(), LeaseKeeperProvider, Version,
                             MakeReference("VirtualMachineSnapshot", id), record, &lists);
    // If no tree holds the id, info keeps its default values and the result still carries the
    // settings and disks loaded above.
    SnapshotInfo info;
    if (const auto* roots = Roots(GetProperty("snapshot.rootSnapshotList")))
        for (const ns1__VirtualMachineSnapshotTree* root : *roots)
            if (GetSnapshotTreeInfo(root, id, info)) break;
    return CreateVixSnapshot(info, record, CreateHardDiskIterator(lists));
}

// Lists the current snapshot first, then its ancestors up to the root. Without a current snapshot
// the list is empty. GetSnapshot reads the tree again for each level, so long chains take
// correspondingly many requests.
std::vector<std::unique_ptr<VixSnapshot>> VixVirtualMachineImpl::GetSnapshotPathFromCurrent() {
    std::vector<std::unique_ptr<VixSnapshot>> out;
    std::optional<std::string> current = GetCurrentSnapshot();
    if (!current) return out;
    std::vector<std::string> path;
    if (const auto* roots = Roots(GetProperty("snapshot.rootSnapshotList"))) {
        for (const ns1__VirtualMachineSnapshotTree* root : *roots) {
            // Each root starts with an empty path, and the clear after a miss makes sure that
            // nothing is left when the last root doesn't match either.
            path.clear();
            if (FindSnapshotPath(root, *current, path)) break;
            path.clear();
        }
    }
    // The tree lives in the session's reply memory: the ids are taken first,
    // then each level is one retrieval of its own.
    for (const std::string& id : path) out.push_back(GetSnapshot(id));
    return out;
}

}  // namespace NimbrelRaw
