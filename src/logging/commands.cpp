// The text commands that steer the manager ("list", "tune", "level" ...),
// the environment variables that hold them, and the configuration request
// that runs them at a dispatch.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "logging/config_files.h"
#include "logging/logging.h"
#include "logging/logging_manager.h"

namespace Logging {

namespace {

// The limit is passed to each of the three writes of a reply, not to the reply as a whole.
constexpr DWORD kReplyTimeoutMs = 3000;

// Changes only A to Z, so the result does not depend on the locale and UTF-8 bytes outside ASCII
// stay as they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Splits at blanks only, not at tabs. A run of blanks gives no empty words, so "level  app warn"
// still gives three. The last round sets start to size + 1, which ends the loop.
std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t blank = line.find(' ', start);
        if (blank == std::string::npos) blank = line.size();
        if (blank > start) words.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return words;
}

// Builds the "key=value" lists of the replies. The comma is left out at the start and right after
// a ';', so a handler that appends ';' between two records gets "name=a;name=b" and not
// "name=a;,name=b".
void AddPair(std::string& out, const std::string& key, const std::string& value) {
    if (!out.empty() && out.back() != ';') out += ',';
    out += key;
    out += '=';
    out += value;
}

// The level words of the "level" command.
bool ParseLevelWord(const std::string& word, DWORD& level) {
    static const struct {
        const char* word;
        DWORD level;
    } kLevels[] = {
        {"debug_trace", DEBUG_TRACE}, {"debug", DEBUG_TRACE}, {"information", INFORMATION},
        {"info", INFORMATION},        {"warning", WARNING},   {"warn", WARNING},
        {"error_trace", ERROR_TRACE}, {"error", ERROR_TRACE}, {"critical_error", CRITICAL_ERROR},
        {"critical", CRITICAL_ERROR}, {"blocked", BLOCKED},
    };
    // The whole word must match, in any case: "WARN" gives WARNING, "warni" fails. On failure the
    // caller's level is left as it was.
    std::string lower = Lower(word);
    for (const auto& entry : kLevels) {
        if (lower == entry.word) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

bool IsTrueWord(const std::string& value) {
    std::string lower = Lower(value);
    return lower == "1" || lower == "yes" || lower == "true";
}

// "YES" or "1" gives 1 and "Old" gives 2; other words, such as "no", give 0.
DWORD CompressValue(const std::string& value) {
    if (IsTrueWord(value)) return 1;
    return Lower(value) == "old" ? 2 : 0;
}

}  // namespace

// The handlers of the command table; each fills the reply.
class LoggingManager::Commands {
public:
    typedef std::vector<std::string> Words;

    explicit Commands(LoggingManager& manager) : M_(manager) {}

    // Picks the handler by the first word, in any case, and lets it fill the reply. Handlers can
    // therefore rely on words[0] being there, while an empty line matches no entry and ends in the
    // error. The raw line goes along because splitting loses the blanks inside a property value.
    void Run(std::string& reply, const Words& words, const std::string& line) {
        static const struct {
            const char* word;
            void (Commands::*handler)(std::string&, const Words&, const std::string&);
        } kTable[] = {
            {"config", &Commands::Config},     {"default", &Commands::Default},
            {"delete", &Commands::Delete},     {"disable", &Commands::Disable},
            {"enable", &Commands::Enable},     {"flags", &Commands::Flags},
            {"level", &Commands::Level},       {"link", &Commands::Link},
            {"list", &Commands::List},         {"prop", &Commands::Prop},
            {"redirect", &Commands::Redirect}, {"stat", &Commands::Stat},
            {"trace", &Commands::Trace},       {"tune", &Commands::Tune},
            {"unlink", &Commands::Unlink},
        };
        std::string command = words.empty() ? std::string() : Lower(words[0]);
        for (const auto& entry : kTable) {
            if (command == entry.word) {
                (this->*entry.handler)(reply, words, line);
                return;
            }
        }
        reply = "Error: unsupported command";
    }

private:
    // The minimum counts the command word itself, so 2 means the command and a channel. The caller
    // must return at once on true, as it would index past the end of words.
    static bool TooFew(std::string& reply, const Words& words, std::size_t minimum) {
        if (words.size() >= minimum) return false;
        reply = "Error: invalid parameters";
        return true;
    }

    // "<default>" stands for the current default channel.
    std::string Channel(const std::string& word) {
        // The match is exact and looks at case, unlike that of the command words.
        if (word != "<default>") return word;
        std::string name;
        M_.GetDefaultChannel(name);
        return name;
    }

    // The error text must end in ": " because the name of the return code is put right behind it.
    // It must also start with "Error: ", the mark by which RunEnvironmentCommands tells a failure
    // from a result.
    static void Result(std::string& reply, DWORD rc, const char* error) {
        reply = rc == LOGGING_RC_NOERROR ? std::string("ok") : error + ReturnCodeToString(rc);
    }

    // A copy of the channel's configuration, or null with the error reply.
    std::unique_ptr<ChannelConfig> Copy(std::string& reply, const std::string& channel) {
        ChannelConfig* config = nullptr;
        DWORD rc = M_.CopyChannelConfig(channel.c_str(), &config);
        // The object returned by CopyChannelConfig belongs to this caller. It is deleted here even
        // after a failure, which does no harm when it is null.
        if (rc != LOGGING_RC_NOERROR || !config) {
            reply = "Error: unable to retrieve channel config: " + ReturnCodeToString(rc);
            delete config;
            return nullptr;
        }
        return std::unique_ptr<ChannelConfig>(config);
    }

    // Second half of a change: the handlers alter the object from Copy, which leaves the channel
    // as it is until TuneChannel gets the new configuration.
    void Retune(std::string& reply, const std::string& channel, const ChannelConfig& config) {
        Result(reply, M_.TuneChannel(channel.c_str(), config),
               "Error: unable to reconfigure channel: ");
    }

    void Config(std::string& reply, const Words& words, const std::string&) {
        if (TooFew(reply, words, 2)) return;
        std::string channel = Channel(words[1]);
        std::unique_ptr<ChannelConfig> config = Copy(reply, channel);
        if (!config) return;
        std::string out;
        AddPair(out, "name", channel);
        AddPair(out, "type", TypeToString(config->GetType()));
        AddPair(out, "enabled", config->enabled ? "yes" : "no");
        AddPair(out, "level", LevelToString(config->level));
        AddPair(out, "flags", OutputFlagsToString(config->flags));
        AddPair(out, "msgprefix", config->msgprefix);
        std::string redirect;
        M_.GetRedirect(redirect, channel.c_str());
        AddPair(out, "redirect", redirect.empty() ? "<not redirected>" : redirect);
        std::vector<std::string> links;
        M_.GetLinks(links, channel.c_str());
        std::string joined;
        // Links are joined by blanks, since a comma would look like the start of the next pair:
        // two links give "links=a b".
        for (const std::string& link : links) joined += (joined.empty() ? "" : " ") + link;
        AddPair(out, "links", links.empty() ? "<no links>" : joined);
        std::vector<std::string> names;
        M_.GetPropertyName(names, channel.c_str(), false);
        for (const std::string& name : names) {
            std::string value;
            // A declared property that cannot be read is left out, so one failure does not spoil
            // the whole reply.
            if (M_.GetProperty(channel.c_str(), name.c_str(), value) == LOGGING_RC_NOERROR)
                AddPair(out, name, value);
        }
        names.clear();
        M_.GetPropertyName(names, channel.c_str(), true);
        // The pair "props=1" marks the border: the pairs after it are free-form properties, those
        // before it are fixed fields and declared properties.
        if (!names.empty()) AddPair(out, "props", "1");
        for (const std::string& name : names) {
            std::string value;
            M_.GetProperty(channel.c_str(), name.c_str(), value);
            AddPair(out, name, value);
        }
        reply = out + ";";
    }

    // With no argument it shows the default channel, with one it sets it. The new name is used as
    // typed: "<default>" is not translated here, as it is in the handlers that go through Channel.
    void Default(std::string& reply, const Words& words, const std::string&) {
        if (words.size() > 2) {
            reply = "Error: invalid parameters";
        } else if (words.size() == 1) {
            std::string name;
            M_.GetDefaultChannel(name);
            reply.clear();
            AddPair(reply, "name", name);
        } else {
            Result(reply, M_.SetDefaultChannel(words[1].c_str()),
                   "Error: unable to set default channel: ");
        }
    }

    void Delete(std::string& reply, const Words& words, const std::string&) {
        if (TooFew(reply, words, 2)) return;
        // The string returned by Channel is a temporary that lives to the end of the full
        // expression, so its c_str() holds for the whole call.
        Result(reply, M_.RemoveChannel(Channel(words[1]).c_str()),
               "Error: unable to delete channel: ");
    }

    // Shared by Disable and Enable. It starts from a copy of the current configuration, so that
    // the other settings go back to TuneChannel unchanged.
    void Switch(std::string& reply, const Words& words, bool enabled) {
        if (TooFew(reply, words, 2)) return;
        std::string channel = Channel(words[1]);
        std::unique_ptr<ChannelConfig> config = Copy(reply, channel);
        if (!config) return;
        config->enabled = enabled;
        Retune(reply, channel, *config);
    }
    void Disable(std::string& reply, const Words& words, const std::string&) {
        Switch(reply, words, false);
    }
    void Enable(std::string& reply, const Words& words, const std::string&) {
        Switch(reply, words, true);
    }

    void Flags(std::string& reply, const Words& words, const std::string&) {
        if (TooFew(reply, words, 2)) return;
        std::string channel = Channel(words[1]);
        std::unique_ptr<ChannelConfig> config = Copy(reply, channel);
        if (!config) return;
        if (words.size() == 2) {
            reply.clear();
            AddPair(reply, "flags", OutputFlagsToString(config->flags));
            return;
        }
        // The new mask starts from 0 and not from the current flags, so the words replace the old
        // setting. A bad word returns before TuneChannel is reached, which leaves the channel
        // untouched even if earlier words were valid.
        DWORD flags = 0;
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (!ParseOutputFlags(words[i].c_str(), flags)) {
                reply = "Error: invalid flag: " + words[i];
                return;
            }
        }
        config->flags = flags;
        Retune(reply, channel, *config);
    }

    void Level(std::string& reply, const Words& words, const std::string&) {
        if (TooFew(reply, words, 2)) return;
        std::string channel = Channel(words[1]);
        std::unique_ptr<ChannelConfig> config = Copy(reply, channel);
        if (!config) return;
        // Without a level word the reply is the bare level name, not a "level=" pair like the one
        // the "flags" command builds.
        if (words.size() == 2) {
            reply = LevelToString(config->level);
            return;
        }
        DWORD level = 0;
        if (!ParseLevelWord(words[2], level)) {
            reply = "Error: invalid level identifier";
            return;
        }
        config->level = level;
        Retune(reply, channel, *config);
    }

    void Link(std::string& reply, const Words& words, const std::string&) {
        if (TooFew(reply, words, 3)) return;
        Result(reply, M_.LinkChannel(Channel(words[1]).c_str(), Channel(words[2]).c_str()),
               "Error: unable to link channels: ");
    }
    void Unlink(std::string& reply, const Words& words, const std::string&) {
        if (TooFew(reply, words, 3)) return;
        Result(reply, M_.UnlinkChannel(Channel(words[1]).c_str(), Channel(words[2]).c_str()),
               "Error: unable to unlink channels: ");
    }

    void List(std::string& reply, const Words&, const std::string&) {
        std::vector<std::string> names;
        M_.ListChannels(names);
        std::string defaultName;
        M_.GetDefaultChannel(defaultName);
        std::string out;
        for (const std::string& name : names) {
            ChannelConfig* raw = nullptr;
            if (M_.CopyChannelConfig(name.c_str(), &raw) != LOGGING_RC_NOERROR || !raw) {
                delete raw;
                continue;  // removed meanwhile
            }
            std::unique_ptr<ChannelConfig> config(raw);
            // The ';' goes in front of each record but the first, and only after the copy has
            // succeeded, so a channel that was skipped leaves no empty record behind.
            if (!out.empty()) out += ';';
            AddPair(out, "name", name);
            AddPair(out, "type", TypeToString(config->GetType()));
            // Written as 1 or 0 here, while the "config" command answers yes or no for the same
            // field.
            AddPair(out, "enabled", config->enabled ? "1" : "0");
            AddPair(out, "level", LevelToString(config->level));
            AddPair(out, "default", name == defaultName ? "1" : "0");
        }
        reply = out;
    }

    void Prop(std::string& reply, const Words& words, const std::string& line) {
        if (TooFew(reply, words, 3)) return;
        std::string channel = Channel(words[1]);
        // An '=' in the third word means set, otherwise get. The name comes from the word but the
        // value from the raw line, because the words were split at blanks: for "prop app x=a b"
        // the word is only "x=a", while the text after the '=' in the line is "a b".
        std::size_t eq = words[2].find('=');
        if (eq != std::string::npos) {
            std::string name = words[2].substr(0, eq);
            std::string value = line.substr(line.find('=') + 1);
            Result(reply, M_.SetProperty(channel.c_str(), name.c_str(), value.c_str()),
                   "Error: unable to set property: ");
            return;
        }
        std::string value;
        DWORD rc = M_.GetProperty(channel.c_str(), words[2].c_str(), value);
        if (rc != LOGGING_RC_NOERROR) {
            reply = "Error: unable to get property: " + ReturnCodeToString(rc);
            return;
        }
        // A name that is not among the declared ones gets "props=1" in front, the same mark that
        // the "config" command puts before free-form properties.
        std::vector<std::string> declared;
        M_.GetPropertyName(declared, channel.c_str(), false);
        reply.clear();
        if (std::find(declared.begin(), declared.end(), words[2]) == declared.end())
            AddPair(reply, "props", "1");
        AddPair(reply, words[2], value);
    }

    void Redirect(std::string& reply, const Words& words, const std::string&) {
        if (TooFew(reply, words, 3)) return;
        // The special words mean something else for the target than for the source. As a target,
        // "<default>" becomes an empty name instead of the current default channel, and "<self>"
        // becomes AllChannels(). Another word is passed as typed.
        const char* target = words[2].c_str();
        if (words[2] == "<default>") target = "";
        if (words[2] == "<self>") target = AllChannels();
        Result(reply, M_.RedirectChannel(Channel(words[1]).c_str(), target),
               "Error: unable to set redirection: ");
    }

    void Stat(std::string& reply, const Words&, const std::string&) {
        std::map<std::string, DWORD> stats;
        M_.GetStatistics(stats);
        std::string out;
        for (const auto& entry : stats) {
            // The statistics may name a channel that GetUsageCount does not find; it is still
            // listed, with "exists=0" and a usage count of 0.
            std::uint64_t usage = 0;
            bool exists = M_.GetUsageCount(entry.first.c_str(), usage);
            if (!out.empty()) out += ';';
            AddPair(out, "name", entry.first);
            AddPair(out, "count", std::to_string(entry.second));
            AddPair(out, "exists", exists ? "1" : "0");
            AddPair(out, "usageCount", std::to_string(exists ? usage : 0));
        }
        reply = out;
    }

    // Has three forms: "trace" lists all points, "trace 5" those with id 5, and "trace 5 0"
    // switches point 5 off, where any other number switches it on.
    void Trace(std::string& reply, const Words& words, const std::string&) {
        if (words.size() > 3) {
            reply = "Error: invalid parameters";
            return;
        }
        const char* kMissing = "Error: tracepoint with specified id is not registered";
        // strtoul gives 0 for a word that does not start with a number, so such a word selects id
        // 0.
        DWORD id =
            words.size() > 1 ? static_cast<DWORD>(std::strtoul(words[1].c_str(), nullptr, 10)) : 0;
        // Held to the end of the handler, because AddTracePoint may grow the vector from another
        // thread and so invalidate the references used in the loops.
        Common::MutexGuard guard(M_.TraceLock_);
        if (words.size() == 3) {
            for (TracePoint& point : M_.TracePoints_) {
                // Stops at the first point with this id. AddTracePoint does not look for
                // duplicates, and the listing below shows each match.
                if (point.id == id) {
                    point.enabled = std::strtoul(words[2].c_str(), nullptr, 10) != 0;
                    reply = "ok";
                    return;
                }
            }
            reply = kMissing;
            return;
        }
        std::string out;
        for (const TracePoint& point : M_.TracePoints_) {
            if (words.size() == 2 && point.id != id) continue;
            if (!out.empty()) out += ';';
            AddPair(out, "name", std::to_string(point.id));
            AddPair(out, "count", std::to_string(point.count));
            AddPair(out, "enabled", point.enabled ? "1" : "0");
            AddPair(out, "function", point.function);
            AddPair(out, "file", point.file);
            AddPair(out, "line", std::to_string(point.line));
        }
        // An empty result gives the error for both listing forms, so a plain "trace" also answers
        // this way while no point is registered.
        reply = out.empty() ? std::string(kMissing) : out;
    }

    void Tune(std::string& reply, const Words& words, const std::string&) {
        if (TooFew(reply, words, 3)) return;
        std::string channel = Channel(words[1]);
        std::string type = Lower(words[2]);
        // The arguments are a single word such as "file=a.log,maxSize=4096", so a value can hold
        // neither a blank nor a comma. Each piece is split at its first '=': "file=a=b" gives the
        // value "a=b". A piece without '=' is ignored, a repeated key keeps its last value, and
        // keys must match in case.
        std::map<std::string, std::string> args;
        if (words.size() > 3) {
            std::size_t start = 0;
            const std::string& text = words[3];
            while (start <= text.size()) {
                std::size_t comma = text.find(',', start);
                if (comma == std::string::npos) comma = text.size();
                std::string piece = text.substr(start, comma - start);
                std::size_t eq = piece.find('=');
                if (eq != std::string::npos) args[piece.substr(0, eq)] = piece.substr(eq + 1);
                start = comma + 1;
            }
        }
        // The fallback is used only when the key is absent; "prefix=" gives an empty text.
        auto text = [&](const char* key, const char* fallback) {
            auto it = args.find(key);
            return it == args.end() ? std::string(fallback) : it->second;
        };
        // Reads decimal digits up to the first other character: "64k" gives 64 and "abc" gives 0,
        // not the fallback.
        auto number = [&](const char* key, DWORD fallback) {
            auto it = args.find(key);
            return it == args.end() ? fallback : static_cast<DWORD>(std::atoi(it->second.c_str()));
        };
        // A new configuration is built from the arguments and the fallbacks. Nothing is taken over
        // from the channel's current one, unlike in "level" or "flags", so settings not named go
        // back to their defaults.
        std::unique_ptr<ChannelConfig> config;
        if (type == "null") {
            config.reset(new NullConfig());
        } else if (type == "debugger") {
            config.reset(new DebuggerConfig());
        } else if (type == "console") {
            config.reset(new ConsoleConfig());
        } else if (type == "file") {
            // The file name has no fallback, so a missing key ends the command before the channel
            // is touched.
            if (!args.count("file")) {
                reply = "Error: invalid file name";
                return;
            }
            config.reset(new FileConfig(text("file", ""), IsTrueWord(text("append", "1")),
                                        number("maxSize", 1048576), false));
        } else if (type == "sharedfile") {
            if (!args.count("file")) {
                reply = "Error: invalid file name";
                return;
            }
            config.reset(new SharedFileConfig(text("file", ""), number("maxSize", 0x2000000),
                                              number("timeout", 3000), false));
        } else if (type == "filefolder") {
            if (!args.count("folder")) {
                reply = "Error: invalid file name";
                return;
            }
            // The 1800000 is fixed: no argument of this command changes it.
            config.reset(new FileFolderConfig(text("folder", ""), text("prefix", ""),
                                              text("extension", ""), number("maxFiles", 0xFFFFFFFF),
                                              number("maxAge", 168), number("maxSize", 0xFFFFFFFF),
                                              1800000, nullptr));
        } else if (type == "logscope") {
            // Compression is on unless the argument says otherwise, as the fallback "1" goes
            // through CompressValue like a typed word.
            config.reset(new LogScopeConfig(text("prefix", ""), number("maxSize", 1048576),
                                            number("maxFiles", 10),
                                            CompressValue(text("compress", "1")), false));
        } else {
            // Also reached for "gate" and "custom", which exist as configuration types but cannot
            // be set up by this command.
            reply =
                "Error: unable to tune channel: " + ReturnCodeToString(LOGGING_RC_INVALID_PARAM);
            return;
        }
        Result(reply, M_.TuneChannel(channel.c_str(), *config), "Error: unable to tune channel: ");
    }

    LoggingManager& M_;
};

// Runs the command whether or not there is a sink; without one it returns false, which then says
// nothing about the command itself. With a sink it sends the 8-byte mark, a 4-byte length with the
// lowest byte first, and the text. The length counts the closing NUL, so "ok" is sent as 03 00 00
// 00 and three bytes, 15 bytes in all.
bool LoggingManager::ExecuteCommand(ReplySink* sink, std::string& reply, const std::string& line) {
    reply = "ok";
    Commands(*this).Run(reply, SplitWords(line), line);
    if (!sink) return false;
    std::uint32_t length = static_cast<std::uint32_t>(reply.size() + 1);
    BYTE lengthBytes[4] = {static_cast<BYTE>(length), static_cast<BYTE>(length >> 8),
                           static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 24)};
    // The first write that fails stops the rest, so true means that all three parts were written.
    return sink->Write("Log-mcsg", 8, kReplyTimeoutMs) &&
           sink->Write(lengthBytes, sizeof lengthBytes, kReplyTimeoutMs) &&
           sink->Write(reply.c_str(), reply.size() + 1, kReplyTimeoutMs);
}

void LoggingManager::RunEnvironmentCommands(bool postInit) {
    const char* value = std::getenv(postInit ? "LOGGING_POST_INIT_CMD" : "LOGGING_INIT_CMD");
    if (!value) return;
    // Copied because the pointer from getenv may stop being valid once the environment is changed,
    // and the commands run while the text is still being split.
    std::string commands(value);
    std::string reply;
    std::size_t start = 0;
    while (start <= commands.size()) {
        std::size_t semicolon = commands.find(';', start);
        if (semicolon == std::string::npos) semicolon = commands.size();
        std::string line = commands.substr(start, semicolon - start);
        start = semicolon + 1;
        // Two semicolons in a row, or one at the end, give an empty piece that is skipped: "a;;b;"
        // runs two commands. A command given this way cannot contain a ';' itself.
        if (line.empty()) continue;
        ExecuteCommand(nullptr, reply, line);
        // Without a sink the reply has no reader; its errors are kept on the
        // self-trace.
        if (reply.compare(0, 7, "Error: ") == 0) SelfTrace("%s: %s", line.c_str(), reply.c_str());
    }
}

// Only stores the request; ProcessConfigRequest does the work later. There is one slot, so a new
// request replaces one that has not been taken yet, and mode 0 withdraws it.
void LoggingManager::RequestConfiguration(DWORD mode, const std::string& folder,
                                          const std::string& fileName) {
    Common::MutexGuard guard(RequestLock_);
    Request_.mode = mode;
    Request_.folder = folder;
    Request_.fileName = fileName;
    // Set while the lock is still held, so that the flag and the stored request change together.
    Pending_.store(mode != 0, std::memory_order_release);
}

// The request is taken under its lock and run outside it, so that the
// commands' own writes may dispatch (and find nothing pending) and another
// thread may place a new request meanwhile.
void LoggingManager::ProcessConfigRequest() {
    ConfigRequest request;
    {
        Common::MutexGuard guard(RequestLock_);
        // Another thread may have taken the request first, or it may have been withdrawn, so the
        // mode is checked again under the lock.
        if (Request_.mode == 0) return;
        request = Request_;
        Request_ = ConfigRequest();
        // Cleared before the work starts and not after it: a request placed while the files are
        // being read sets the flag again and is not lost.
        Pending_.store(false, std::memory_order_release);
    }
    ParseConfigurationFiles(request.folder, request.fileName, request.mode);
    // Runs after the files, so that the commands from LOGGING_POST_INIT_CMD act on the
    // configuration the files have left and can override it.
    RunEnvironmentCommands(true);
}

void LoggingManager::AddTracePoint(const TracePoint& point) {
    Common::MutexGuard guard(TraceLock_);
    TracePoints_.push_back(point);
}

std::vector<LoggingManager::TracePoint> LoggingManager::GetTracePoints() {
    Common::MutexGuard guard(TraceLock_);
    // The copy is made before the guard lets go of the lock, so the caller gets a consistent
    // snapshot that later changes do not reach.
    return TracePoints_;
}

}  // namespace Logging
