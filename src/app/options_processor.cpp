#include "app/options_processor.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>

#include "app/message_ids.h"
#include "core/command_line.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"

WI_SOURCE_FILE("installer/application/options_processor");

namespace po = boost::program_options;

namespace TolvInstaller {

namespace {

// The unix style without abbreviations (allow_guessing left out).
constexpr int kParseStyle = 0x1F7;

std::u16string Widen(const std::string& text) {
    std::u16string out;
    Core::DecodeUtf8(out, text.data(), text.size());
    return out;
}

std::u16string Call(const TextFunction& f) {
    return f ? f() : std::u16string();
}

[[noreturn]] void ThrowParseError(const std::u16string& commandLine, const std::u16string& what) {
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("TolvInstaller::OptionsProcessor::Add", 79), kErrorParseCommandLine,
        Common::FormatMessage(Common::GetMessageText(Messages::kFailedToParseCommandLine),
                              MaskCommandLineSecrets(commandLine), what));
}

bool EndsWithFolded(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    if (text.size() < s.size()) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = text[text.size() - s.size() + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != s[i]) {
            return false;
        }
    }
    return true;
}

// Where each argument of a command line starts and ends, by the same rules
// as the C runtime's split.
std::vector<std::pair<std::size_t, std::size_t>> ArgumentSpans(const std::u16string& s) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        while (i < n && (s[i] == u' ' || s[i] == u'\t')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        const std::size_t start = i;
        bool quoted = false;
        while (i < n) {
            const char16_t c = s[i];
            if (!quoted && (c == u' ' || c == u'\t')) {
                break;
            }
            if (c == u'\\') {
                std::size_t j = i;
                while (j < n && s[j] == u'\\') {
                    ++j;
                }
                // An odd run escapes the quote after it.
                i = (j < n && s[j] == u'"' && (j - i) % 2 == 1) ? j + 1 : j;
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && s[i + 1] == u'"') {
                    i += 2;
                    continue;
                }
                quoted = !quoted;
            }
            ++i;
        }
        spans.emplace_back(start, i);
    }
    return spans;
}

// The option name of an argument written as an option ("--name",
// "--name=value", "-name", "/name"), and whether a value follows "=".
bool OptionName(const std::u16string& argument, std::string& name, bool& hasValue) {
    std::size_t start = 0;
    while (start < argument.size() && start < 2 && (argument[start] == u'-')) {
        ++start;
    }
    if (start == 0 && !argument.empty() && argument[0] == u'/') {
        start = 1;
    }
    if (start == 0) {
        return false;
    }
    const std::size_t eq = argument.find(u'=', start);
    hasValue = eq != std::u16string::npos;
    name = Core::TryConvertToUtf8(
        argument.substr(start, hasValue ? eq - start : std::u16string::npos));
    return true;
}

}  // namespace

bool IsSecretOption(const std::string& name) {
    return EndsWithFolded(name, "password") || EndsWithFolded(name, "token") ||
           EndsWithFolded(name, "-auth");
}

std::vector<std::u16string> MaskSecretArguments(const std::vector<std::u16string>& arguments) {
    std::vector<std::u16string> out = arguments;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        std::string name;
        bool hasValue = false;
        if (!OptionName(arguments[k], name, hasValue) || !IsSecretOption(name)) {
            continue;
        }
        if (hasValue) {
            out[k] = arguments[k].substr(0, arguments[k].find(u'=') + 1) + u"*****";
        } else if (k + 1 < arguments.size()) {
            out[k + 1] = u"*****";
        }
    }
    return out;
}

std::u16string MaskCommandLineSecrets(const std::u16string& commandLine) {
    const auto spans = ArgumentSpans(commandLine);
    std::vector<std::u16string> arguments;
    try {
        for (const auto& [b, e] : spans) {
            auto split = Common::SplitCommandLineTokens(commandLine.substr(b, e - b));
            arguments.push_back(split.empty() ? std::u16string() : split.front());
        }
    } catch (const Common::Error&) {
        // A line that cannot be split is not shown at all.
        return u"*****";
    }
    const std::vector<std::u16string> masked = MaskSecretArguments(arguments);
    // Replacements from the end, so that earlier positions stay valid.
    std::u16string out = commandLine;
    for (std::size_t k = spans.size(); k-- > 0;) {
        if (masked[k] != arguments[k]) {
            std::u16string text = masked[k];
            if (text.find_first_of(u" \t\"") != std::u16string::npos) {
                text = Common::QuoteCommandLineArgument(text);
            }
            out.replace(spans[k].first, spans[k].second - spans[k].first, text);
        }
    }
    return out;
}

OptionsProcessor::OptionsProcessor(std::u16string commandLine)
    : commandLine_(std::move(commandLine)) {}

void OptionsProcessor::Add(const std::shared_ptr<OptionsProvider>& provider) {
    for (auto& d : provider->GetOptions()) {
        auto it = descriptors_.find(d.name);
        if (it != descriptors_.end()) {
            it->second = d;
        } else {
            namesByGroup_[d.group].push_back(d.name);
            descriptors_.emplace(d.name, d);
        }
    }
    Parse();
}

void OptionsProcessor::Parse() {
    std::vector<std::string> arguments;
    try {
        for (const auto& token : Common::SplitCommandLineTokens(commandLine_)) {
            arguments.push_back(Core::TryConvertToUtf8(token));
        }
    } catch (const Common::Error& e) {
        ThrowParseError(commandLine_, e.GetText());
    }
    try {
        po::options_description description("", 80, 40);
        for (const auto& [name, d] : descriptors_) {
            if (name.empty()) {
                continue;
            }
            if (d.takesValue) {
                description.add_options()(name.c_str(), po::value<std::string>(), "");
            } else {
                description.add_options()(name.c_str(), "");
            }
        }
        const po::parsed_options parsed = po::command_line_parser(arguments)
                                              .options(description)
                                              .style(kParseStyle)
                                              .allow_unregistered()
                                              .run();
        po::store(parsed, variables_);
        po::notify(variables_);
        unrecognized_.clear();
        for (const auto& token : po::collect_unrecognized(parsed.options, po::include_positional)) {
            unrecognized_.push_back(Widen(token));
        }
    } catch (const po::error& e) {
        ThrowParseError(commandLine_, Widen(e.what()));
    }
}

bool OptionsProcessor::HasOption(const std::string& name) const {
    return variables_.count(name) != 0;
}

std::u16string OptionsProcessor::GetOption(const std::string& name) const {
    auto it = variables_.find(name);
    if (it == variables_.end()) {
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::OptionsProcessor::GetOption", 92), kErrorGetOption,
            Common::FormatMessage(Common::GetMessageText(Messages::kFailedToGetOption), name));
    }
    return Widen(it->second.as<std::string>());
}

std::vector<OptionDescriptor> OptionsProcessor::GetOptions() const {
    std::vector<OptionDescriptor> out;
    for (const auto& [group, names] : namesByGroup_) {
        for (const auto& name : names) {
            out.push_back(descriptors_.at(name));
        }
    }
    return out;
}

std::vector<std::u16string> OptionsProcessor::GetUnrecognizedOptions() const {
    return unrecognized_;
}

std::u16string OptionsProcessor::GetCommandLine() const {
    return commandLine_;
}

std::u16string OptionsProcessor::GetHelpText() const {
    std::u16string text;
    std::string lastGroup;
    for (const auto& d : GetOptions()) {
        if (d.group != lastGroup) {
            lastGroup = d.group;
            text += Common::FormatMessage(u"\n        ---{0}---\n", Call(d.groupDescription));
        }
        text += Common::FormatMessage(u"\n--{0}", d.name);
        const std::u16string value = Call(d.valueDescription);
        if (!value.empty()) {
            text += Common::FormatMessage(u"={0}", value);
        }
        text += Common::FormatMessage(u"\n  {0}\n", Call(d.description));
    }
    return text;
}

}  // namespace TolvInstaller
