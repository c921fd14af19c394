#include "vm/system_uuid.h"

#include <cstring>
#include <memory>

#include "core/guid.h"
#include "core/location.h"
#include "core/smbios.h"
#include "core/text.h"
#include "core/trace.h"
#include "platform/wmi.h"
#include "vm_messages.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/virtualization/common/system_uuid");

namespace Virtualization {
namespace {

constexpr std::uint32_t kErrFirmwareTable = 0x00530179;
constexpr std::uint32_t kErrWmi = 0x0053017A;
constexpr std::uint32_t kMsgFirmwareTable = 5311;
constexpr std::uint32_t kMsgWmi = 5312;

// A BSTR owned for one scope; a failed allocation raises the platform's
// out-of-memory exception, which is not a Common::Error.
class Bstr {
public:
    explicit Bstr(const char16_t* text) : value_(SysAllocString(text)) {
        if (!value_) throw Windows::WmiStringError(E_OUTOFMEMORY);
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

class Services {
public:
    Services() = default;
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;
    ~Services() {
        if (value_) value_->Release();
    }
    IWbemServices** out() { return &value_; }
    IWbemServices* get() const { return value_; }

private:
    IWbemServices* value_ = nullptr;
};

std::uint32_t Swap32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

std::uint16_t Swap16(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

Common::Error GetBiosUuidFromFirmwareTable(GUID& result) {
    SMBIOS::Table table;
    Common::Error cause = SMBIOS::LoadTable(table);
    if (!cause) {
        GUID guid{};
        cause = SMBIOS::GetBiosGuid(table, guid);
        if (!cause) {
            result = guid;
            return Common::Error();
        }
    }
    Common::Error error = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("GetBiosUuidFromFirmwareTable", __LINE__), kErrFirmwareTable,
        NimbrelRaw::vm::Text(kMsgFirmwareTable));
    error.AddCause(cause);
    return error;
}

// Reads the UUID text of the first Win32_ComputerSystemProduct. Without an
// instance `result` stays as it is; a text that is no UUID is an error
// like a failed read, so that a zero UUID never passes for a real one.
void ReadWmiUuid(GUID& result) {
    Bstr ns(u"root\\cimv2");
    Bstr user(u"");
    Bstr password(u"");
    Bstr authority(u"");
    Bstr className(u"Win32_ComputerSystemProduct");
    Bstr property(u"UUID");
    Services services;
    Common::Error error;
    Windows::InitializeWMIServiceProvider(error, authority.get(), user.get(), password.get(),
                                          ns.get(), services.out(), RPC_C_AUTHN_LEVEL_CALL,
                                          RPC_C_IMP_LEVEL_IMPERSONATE);
    if (error) throw error;
    Windows::WMIClass wmiClass(services.get(), className.get());
    std::unique_ptr<Windows::WmiIterator> instances = wmiClass.GetInstances();
    IWbemClassObject* object = nullptr;
    if (!instances->Next(&object)) return;
    Windows::WmiInstance instance(object);
    object->Release();
    BSTR text = nullptr;
    error = instance.GetProperty(property.get(), &text);
    if (error) throw error;
    const std::size_t length = text ? SysStringLen(text) : 0;
    std::unique_ptr<char[]> narrow(Common::NarrowBytes(text ? text : u"", length));
    SysFreeString(text);
    GUID guid{};
    if (!narrow || !Common::StringToGuid(narrow.get(), guid))
        throw Common::Error(WI_LOCATION_AT("GetBiosUuidFromWmi", __LINE__), kErrWmi);
    guid.Data1 = Swap32(guid.Data1);
    guid.Data2 = Swap16(guid.Data2);
    guid.Data3 = Swap16(guid.Data3);
    result = guid;
}

Common::Error GetBiosUuidFromWmi(GUID& result) {
    try {
        ReadWmiUuid(result);
        return Common::Error();
    } catch (const Common::Error& cause) {
        Common::Error error = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("GetBiosUuidFromWmi", __LINE__), kErrWmi, NimbrelRaw::vm::Text(kMsgWmi));
        error.AddCause(cause);
        return error;
    }
}

}  // namespace

GUID GetSystemUuid() {
    GUID result{};
    Common::Error firmware = GetBiosUuidFromFirmwareTable(result);
    if (!firmware) return result;
    Common::Error wmi = GetBiosUuidFromWmi(result);
    if (!wmi) return result;
    Common::TraceError(4, wmi);
    Common::TraceError(4, firmware);
    return GUID{};
}

}  // namespace Virtualization
