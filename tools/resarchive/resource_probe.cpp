// Shows the program's own resources: the language of its message
// catalogue, two catalogue texts, a named string of "resource.xml" and the
// shipped locales, one "key=value" line each (UTF-8).
//
//   resource_probe                      the stored or Windows language
//   resource_probe --language CODE      Common::SetInterfaceLanguage(CODE)
//   resource_probe --languages A,B,...  exactly this language list
#include <winsys/windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"

namespace {

std::string Utf8(const char16_t* text) {
    return text ? Core::TryConvertToUtf8(text) : "(null)";
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    Common::ApplyRegistryLanguage();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = Core::TryConvertToUtf8(argv[i]);
        std::string value = Core::TryConvertToUtf8(argv[i + 1]);
        if (option == "--language") {
            Common::SetInterfaceLanguage(value.c_str());
        } else if (option == "--languages") {
            std::vector<std::string> list;
            Common::Split(value, ',', list);
            Common::Detail::SetLanguageList(list);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    std::string languages;
    for (const std::string& code : Common::GetLanguageList())
        languages += (languages.empty() ? "" : ",") + code;
    std::printf("languages=%s\n", languages.c_str());
    std::printf("message-382=%s\n", Utf8(Common::GetMessageText(382)).c_str());
    std::printf("message-387=%s\n", Utf8(Common::GetMessageText(387)).c_str());
    std::printf("catalogue-language=%s\n", Common::GetMessageCatalogueLanguage().c_str());
    std::printf("embedded-components=%s\n",
                Utf8(Common::FindStringResource("embedded-components")).c_str());
    std::string locales;
    for (const std::string& code : Common::GetAvailableLocales())
        locales += (locales.empty() ? "" : ",") + code;
    std::printf("locales=%s\n", locales.c_str());
    return 0;
}
