#include "vm/ovf_env.h"

#include <cstring>

#include "core/error.h"
#include "core/format.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/text.h"
#include "vsphere/vim25.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm_template");

namespace NimbrelRaw {

const char kPasswordAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^*()-=_+";

namespace {

constexpr std::uint32_t kMsgPasswordEmpty = 5313;
constexpr std::uint32_t kMsgPasswordUnsupported = 5314;
constexpr const char* kPropertyId = "vm.usrpasswd";

std::u16string Message(std::uint32_t number) {
    const char16_t* text = Common::GetMessageText(number);
    return text ? text : u"";
}

void CheckAlphabet(const std::string& password, const char* function, int line) {
    for (char c : password)
        if (c == '\0' || !std::strchr(kPasswordAlphabet, c))
            throw Common::Error::ErrorWithTextFromLocation(
                Common::ErrorLocation{WI_LOCATION_CODE(line), kWiSourcePath, function,
                                      static_cast<std::uint32_t>(line)},
                kErrPasswordUnsupportedCharacters,
                Common::FormatMessage(Message(kMsgPasswordUnsupported),
                                      std::string(kPasswordAlphabet)));
}

}  // namespace

void ValidatePassword(const std::u16string& password) {
    const std::string narrow = Core::ConvertToUtf8(password);
    if (narrow.empty())
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("NimbrelRaw::ValidatePassword", __LINE__), kErrPasswordEmpty,
            Message(kMsgPasswordEmpty));
    CheckAlphabet(narrow, "NimbrelRaw::ValidatePassword", __LINE__);
}

std::string MakeOvfEnvironmentDocument(const std::string& password) {
    return "\n"
           "      <Environment xmlns=\"http://schemas.dmtf.org/ovf/environment/1\""
           " xmlns:xml=\"http://www.w3.org/XML/1998/namespace\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:oe=\"http://schemas.dmtf.org/ovf/environment/1\""
           " xmlns:ve=\"http://www.vmware.com/schema/ovfenv\" oe:id=\"\">\n"
           "        <PropertySection>\n"
           "          <Property oe:key=\"vm.usrpasswd\" oe:value=\"" +
           password +
           "\"/>\n"
           "        </PropertySection>\n"
           "      </Environment>\n"
           "    ";
}

std::unique_ptr<OwnedOptionValue> MakeOvfEnvironmentOption(const std::string& password) {
    CheckAlphabet(password, "NimbrelRaw::MakeOvfEnvironmentOption", __LINE__);
    // The key and the document pass through UTF-16 and back, which leaves
    // valid UTF-8 unchanged.
    return std::make_unique<OwnedOptionValue>(
        Core::TryConvertToUtf8(Core::WidenUtf8("guestinfo.ovfEnv")),
        Core::TryConvertToUtf8(Core::WidenUtf8String(MakeOvfEnvironmentDocument(password))));
}

void AddUserPasswordProperty(const std::string& password, soap* context,
                             ns1__VmConfigSpec& vAppConfig) {
    CheckAlphabet(password, "NimbrelRaw::AddUserPasswordProperty", __LINE__);
    auto text = [context](const std::string& value) {
        std::string* out = soap_new_std__string(context);
        *out = value;
        return out;
    };
    ns1__VAppPropertyInfo* info = soap_new_ns1__VAppPropertyInfo(context);
    info->key = 0;
    info->id = text(kPropertyId);
    info->label = text(kPropertyId);
    info->type_ = text("password");
    info->defaultValue = text(password);
    info->value = text(password);
    ns1__VAppPropertySpec* spec = soap_new_ns1__VAppPropertySpec(context);
    spec->operation = "add";
    spec->info = info;
    vAppConfig.property.push_back(spec);
    vAppConfig.ovfEnvironmentTransport.push_back("com.vmware.guestInfo");
}

}  // namespace NimbrelRaw
