// The body of the fuzz target of the installer's command line: the split
// into arguments, the options processor with the installer's options, the
// option checks and the masking of secrets in the line. The unit tests
// replay the seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/issue.h"
#include "app/option_checks.h"
#include "app/options_processor.h"
#include "core/command_line.h"
#include "core/error.h"
#include "core/text.h"

namespace fuzz {

inline void CheckCommandLine(bool condition) {
    if (!condition) std::abort();
}

namespace command_line {

// The option name of an argument written as an option ("--name", "-name",
// "/name", each with "=value" or not).
inline bool OptionName(const std::u16string& argument, std::string* name, bool* hasValue) {
    std::size_t start = 0;
    if (argument.rfind(u"--", 0) == 0)
        start = 2;
    else if (!argument.empty() && (argument[0] == u'-' || argument[0] == u'/'))
        start = 1;
    if (start == 0) return false;
    const std::size_t eq = argument.find(u'=', start);
    *hasValue = eq != std::u16string::npos;
    *name = Core::TryConvertToUtf8(argument.substr(start, *hasValue ? eq - start : eq));
    return true;
}

struct Issues : InstSupp::Consumer<EnterpriseInstaller::Issue> {
    void Consume(const EnterpriseInstaller::Issue& issue) override { texts.push_back(issue.text); }
    std::vector<std::u16string> texts;
};

// The option checks that need no product specification.
template <class... Checks>
void RunChecks(const TolvInstaller::Processor& processor, Issues& issues) {
    (Checks(processor).Run(issues), ...);
}

// The parse error's text of a line, or the issues of the option checks
// that need no product specification; every option given has its value.
inline std::vector<std::u16string> Texts(const std::u16string& line) {
    using namespace TolvInstaller;
    auto processor = std::make_shared<OptionsProcessor>(line);
    try {
        processor->Add(std::make_shared<InstallerOptionsProvider>());
    } catch (const Common::Error& e) {
        CheckCommandLine(e.GetCode() == kErrorParseCommandLine);
        return {e.GetText()};
    }
    for (const auto& option : processor->GetOptions()) {
        if (!processor->HasOption(option.name) || !option.takesValue) continue;
        try {
            processor->GetOption(option.name);
        } catch (const Common::Error&) {
            std::abort();
        }
    }
    Issues issues;
    RunChecks<UnrecognizedOptionsCheck, BootstrapperOptionsCheck, LanguageOptionsCheck,
              HttpProxyOptionsCheck, RegistrationOptionsCheck, EsxiOptionsCheck, KivDbOptionsCheck,
              PostgresqlOptionsCheck, ScanAgentOptionsCheck, ScanServiceDbOptionsCheck,
              PersistentCacheOptionsCheck, CatalogDataMigrationOptionsCheck,
              UninstallationProtectionOptionsCheck>(processor, issues);
    return issues.texts;
}

}  // namespace command_line

// Input: a command line (UTF-8). A line splits into arguments or fails with
// the splitter's error; the arguments joined again split the same. The
// masked line holds the same arguments with the value of every secret
// option (a name ending in "password", "token" or "-auth", after "=" or as
// the next argument) replaced by "*****", and a line that cannot be split
// is not shown at all. The processor parses the line or fails with the
// parse error, whose text and the option checks' issues never quote a
// secret value (unless the same texts of the masked line hold it as a
// word).
inline void CommandLine(const std::uint8_t* data, std::size_t size) {
    using command_line::OptionName;
    std::u16string line;
    Core::DecodeUtf8(line, reinterpret_cast<const char*>(data), size);
    std::vector<std::u16string> arguments;
    bool split = true;
    try {
        arguments = Common::SplitCommandLineTokens(line);
    } catch (const Common::Error& e) {
        CheckCommandLine(e.GetCode() == 10);
        split = false;
    }
    const std::u16string masked = TolvInstaller::MaskCommandLineSecrets(line);
    if (!split) {
        CheckCommandLine(masked == u"*****");
        return;
    }
    CheckCommandLine(Common::SplitCommandLineTokens(Common::JoinCommandLineArguments(arguments)) ==
                     arguments);
    // The secrets, and each argument as the masked line must show it.
    std::vector<std::u16string> secrets;
    std::vector<bool> hidden(arguments.size(), false);
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        std::string name;
        bool hasValue = false;
        if (!OptionName(arguments[k], &name, &hasValue) || !TolvInstaller::IsSecretOption(name))
            continue;
        if (hasValue) {
            secrets.push_back(arguments[k].substr(arguments[k].find(u'=') + 1));
            hidden[k] = true;
        } else if (k + 1 < arguments.size()) {
            secrets.push_back(arguments[k + 1]);
            hidden[k + 1] = true;
        }
    }
    std::vector<std::u16string> shown;
    try {
        shown = Common::SplitCommandLineTokens(masked);
    } catch (const Common::Error&) {
        std::abort();
    }
    CheckCommandLine(shown.size() == arguments.size());
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        if (!hidden[k]) {
            CheckCommandLine(shown[k] == arguments[k]);
            continue;
        }
        const std::size_t tail = shown[k].size() >= 5 ? shown[k].size() - 5 : 0;
        CheckCommandLine(shown[k].compare(tail, std::u16string::npos, u"*****") == 0);
        CheckCommandLine(shown[k] == u"*****" || shown[k][tail - 1] == u'=');
    }
    // The texts of the line and of the masked line: the parse error or the
    // option checks' issues. A secret that the masked line's texts do not
    // hold (as a word of a message or an option's name) is in no text of
    // the line.
    const std::vector<std::u16string> texts = command_line::Texts(line);
    const std::vector<std::u16string> maskedTexts = command_line::Texts(masked);
    for (const std::u16string& s : secrets) {
        if (s.size() < 6 || masked.find(s) != std::u16string::npos) continue;
        bool wording = false;
        for (const std::u16string& text : maskedTexts)
            wording = wording || text.find(s) != std::u16string::npos;
        if (wording) continue;
        for (const std::u16string& text : texts)
            CheckCommandLine(text.find(s) == std::u16string::npos);
    }
}

}  // namespace fuzz
