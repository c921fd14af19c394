#include "logic/injected_data.h"

#include <memory>

#include "core/error.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "fs/file_utils.h"
#include "settings/injection.h"

WI_SOURCE_FILE("installer/logic/injected_data");

namespace TolvInstaller {

namespace {

constexpr std::uint32_t kMsgInternalError = 5179;

// The block of the program file; empty when the file cannot be opened or
// carries none. Errors of the signature-area reader itself propagate.
std::vector<std::uint8_t> ReadInjectedBlock(const std::u16string& path) {
    std::vector<std::uint8_t> block;
    std::unique_ptr<si_file> opened;
    try {
        opened.reset(FileUtils::OpenFileI(path, true));
    } catch (const Common::Error&) {
        return block;
    }
    auto* file = dynamic_cast<ri_file*>(opened.get());
    Injection::AnalysisRecord record;
    if (!file || !Injection::AnalyzeFile(*file, record) ||
        !Injection::ReadInjectedData(*file, record, block))
        block.clear();
    return block;
}

}  // namespace

InjectedData::InjectedData() : InjectedData(Common::GetModuleFileName()) {}

InjectedData::InjectedData(const std::u16string& path) {
    Parse(ReadInjectedBlock(path));
}

InjectedData::InjectedData(const std::vector<std::uint8_t>& block) {
    Parse(block);
}

void InjectedData::Parse(const std::vector<std::uint8_t>& block) {
    const char* p = reinterpret_cast<const char*>(block.data());
    const char* const end = p + block.size();
    bool first = true;
    while (p != end || first) {
        const char* stop = p;
        while (stop != end && *stop != '~') ++stop;
        std::vector<std::uint8_t> decoded;
        Core::DecodeBase64Url(std::string(p, stop), decoded);
        const std::string text(decoded.begin(), decoded.end());
        p = stop == end ? end : stop + 1;
        if (first) {
            first = false;
            if (!text.empty()) fields_["registration_address"] = text;
            continue;
        }
        if (text.empty()) break;
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        fields_[text.substr(0, equals)] = text.substr(equals + 1);
    }
}

std::string InjectedData::GetField(const std::string& name) const {
    const auto found = fields_.find(name);
    if (found == fields_.end())
        throw Common::Error::ErrorWithText(
            WI_LOCATION_AT("TolvInstaller::InjectedData::GetField", __LINE__),
            kErrorInjectedFieldMissing, Common::GetMessageText(kMsgInternalError));
    return found->second;
}

bool InjectedData::HasField(const std::string& name) const {
    return fields_.count(name) != 0;
}

}  // namespace TolvInstaller
