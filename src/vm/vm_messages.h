// The catalogue numbers and error codes of the virtual-machine module, and
// the catalogue text of a number.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/messages.h"

namespace NimbrelRaw::vm {

constexpr std::uint32_t kMsgObjectNotFound = 5259;
constexpr std::uint32_t kMsgNotImplemented = 5260;
constexpr std::uint32_t kMsgDiskNotFound = 5315;
constexpr std::uint32_t kMsgChangedAreasFailed = 5316;
constexpr std::uint32_t kMsgUnknownPathType = 5324;
constexpr std::uint32_t kMsgRemoveSnapshotFailed = 5339;
constexpr std::uint32_t kMsgRevertSnapshotFailed = 5340;
constexpr std::uint32_t kMsgScsiAdapterNotFound = 5349;
constexpr std::uint32_t kMsgVideoCardNotFound = 5357;
constexpr std::uint32_t kMsgNetAdapterNotFound = 5358;
constexpr std::uint32_t kMsgCDRomNotFound = 5359;
constexpr std::uint32_t kMsgFloppyNotFound = 5360;
constexpr std::uint32_t kMsgSerialPortNotFound = 5361;
constexpr std::uint32_t kMsgParallelPortNotFound = 5362;
constexpr std::uint32_t kMsgUsbControllerNotFound = 5363;
constexpr std::uint32_t kMsgUnknownBacking = 4930;
constexpr std::uint32_t kMsgGotChangedAreas = 4931;
constexpr std::uint32_t kMsgDeviceChangeId = 4932;
constexpr std::uint32_t kMsgGetChangedAreas = 4933;
constexpr std::uint32_t kMsgRevertToSnapshot = 4934;
constexpr std::uint32_t kMsgRevertCurrentSnapshot = 4935;
constexpr std::uint32_t kMsgRemoveSnapshot = 4936;
constexpr std::uint32_t kMsgCreatingCrashConsistent = 4937;
constexpr std::uint32_t kMsgCreatingAppConsistent = 4938;
constexpr std::uint32_t kMsgSnapshotLicence = 4939;
constexpr std::uint32_t kMsgCreateSnapshotFailed = 4940;
constexpr std::uint32_t kMsgCopyDiskFailed = 5256;
constexpr std::uint32_t kMsgCopyingDisk = 4640;
constexpr std::uint32_t kMsgRenewLeaseFailed = 4642;
constexpr std::uint32_t kMsgLeaseExpired = 4650;
constexpr std::uint32_t kMsgStartedUsedAreas = 4643;
constexpr std::uint32_t kMsgEndedUsedAreas = 4644;
constexpr std::uint32_t kMsgGetUsedAreas = 4645;
constexpr std::uint32_t kMsgLogicalExtent = 4646;
constexpr std::uint32_t kMsgMappedExtents = 4647;
constexpr std::uint32_t kMsgGetDatastoreKey = 4648;
constexpr std::uint32_t kMsgGetDiskGeometry = 4649;
constexpr std::uint32_t kMsgInternalError = 5135;
constexpr std::uint32_t kMsgNoDatastoreHosts = 5310;
constexpr std::uint32_t kMsgBackingInfoUnknown = 5317;
constexpr std::uint32_t kMsgNoSnapshotForUsedAreas = 5318;
constexpr std::uint32_t kMsgDatastoreNotSupported = 5319;
constexpr std::uint32_t kMsgNoDatastoreForDisk = 5320;
constexpr std::uint32_t kMsgHostNotFound = 5321;
constexpr std::uint32_t kMsgDiskGeometryFailed = 5322;
constexpr std::uint32_t kMsgUsedAreasFailed = 5323;

constexpr std::uint32_t kErrNotImplemented = 0x00530062;
constexpr std::uint32_t kErrSnapshotOperation = 0x00530066;
constexpr std::uint32_t kErrDiskNotFound = 0x0053006D;
constexpr std::uint32_t kErrChangedAreas = 0x005300D4;
constexpr std::uint32_t kErrUnknownPathType = 0x005300BE;
constexpr std::uint32_t kErrSnapshotGone = 0x005301C7;
constexpr std::uint32_t kErrVideoCardNotFound = 0x005301AB;
constexpr std::uint32_t kErrNetAdapterNotFound = 0x00530050;
constexpr std::uint32_t kErrCDRomNotFound = 0x0053009E;
constexpr std::uint32_t kErrFloppyNotFound = 0x00530045;
constexpr std::uint32_t kErrSerialPortNotFound = 0x0053009B;
constexpr std::uint32_t kErrParallelPortNotFound = 0x0053009C;
constexpr std::uint32_t kErrDiskControllerNotFound = 0x0053009D;
constexpr std::uint32_t kErrUsbControllerNotFound = 0x005301AF;
constexpr std::uint32_t kErrCopyDiskFailed = 0x0053012D;

inline std::u16string Text(std::uint32_t number) {
    const char16_t* text = Common::GetMessageText(number);
    return text ? text : u"";
}

// Throws 0x00530062 "Not implemented." from `where`
// (WI_LOCATION_AT(function, __LINE__)): the answer of an operation that a
// kind of object does not offer.
[[noreturn]] inline void ThrowNotImplemented(const Common::ErrorLocation& where) {
    throw Common::Error::ErrorWithTextFromLocation(where, kErrNotImplemented,
                                                   Text(kMsgNotImplemented));
}

}  // namespace NimbrelRaw::vm
