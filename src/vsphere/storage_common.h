// What the datastore, enumeration and backing sources share: their
// catalogue numbers, the catalogue text of a number and references.
#pragma once

#include <cstdint>
#include <string>

#include "core/messages.h"
#include "vsphere/vim25_types.h"

namespace NimbrelRaw::storage {

constexpr std::uint32_t kMsgItemExists = 5255;
constexpr std::uint32_t kMsgServerObject = 5259;
constexpr std::uint32_t kMsgNoOperationResult = 5307;
constexpr std::uint32_t kMsgNoVolumeInfo = 5309;
constexpr std::uint32_t kMsgNoDatastoreHosts = 5310;
constexpr std::uint32_t kMsgUnknownStorageType = 4641;

constexpr std::uint32_t kErrNoStorageInfo = 0x00530040;

inline std::u16string Message(std::uint32_t number) {
    const char16_t* text = Common::GetMessageText(number);
    return text ? text : u"";
}

// The reference {type, value}; the strings live in the reference.
inline ns1__ManagedObjectReference Reference(const std::string& type, const std::string& value) {
    ns1__ManagedObjectReference r;
    r.type_ = type;
    r.__item = value;
    return r;
}

}  // namespace NimbrelRaw::storage
