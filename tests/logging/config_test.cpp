// Channel configurations: the tagged stream, C structures and copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "logging/channel_config.h"

using namespace Logging;

namespace {

std::unique_ptr<ChannelConfig> Read(const std::vector<BYTE>& bytes, DWORD* failedAt = nullptr) {
    ConfigReader reader{bytes.data(), bytes.data() + bytes.size(), bytes.data()};
    try {
        return std::unique_ptr<ChannelConfig>(ChannelConfig::ReadFromStream(reader));
    } catch (DWORD position) {
        if (failedAt) *failedAt = position;
        return nullptr;
    }
}

}  // namespace

TEST(ConfigStream, FileConfigRoundTrip) {
    FileConfig config("C:\\logs\\a.log", false, 4096, true);
    config.level = 3;
    config.msgprefix = "[{pid}] ";
    std::vector<BYTE> bytes;
    WriteDwordItem(bytes, config.GetType());
    config.Serialize(bytes);
    // The type, then 5 common items and 4 file items.
    EXPECT_EQ(8u + (8 + 5 + 8 + 8 + 8 + 8) + (5 + 5 + 8 + 8 + 13), bytes.size());
    auto back = Read(bytes);
    ASSERT_TRUE(back);
    auto* file = dynamic_cast<FileConfig*>(back.get());
    ASSERT_TRUE(file);
    EXPECT_EQ(config.file, file->file);
    EXPECT_FALSE(file->append);
    EXPECT_TRUE(file->oneday);
    EXPECT_EQ(4096u, file->maxSize);
    EXPECT_EQ(3u, file->level);
    EXPECT_EQ(config.msgprefix, file->msgprefix);
}

TEST(ConfigStream, MalformedStreamsFailAtTheItem) {
    FileConfig config;
    std::vector<BYTE> bytes;
    WriteDwordItem(bytes, TYPE_FILE);
    WriteDwordItem(bytes, TYPE_FILE);
    WriteBoolItem(bytes, true);
    WriteBoolItem(bytes, true);  // a "bool" where the level's "dwrd" belongs
    DWORD at = 0xFFFF;
    EXPECT_FALSE(Read(bytes, &at));
    EXPECT_EQ(8u + 8u + 5u, at);

    // A string whose length runs past the end.
    std::vector<BYTE> cut;
    WriteDwordItem(cut, TYPE_CONSOLE);
    ConsoleConfig console;
    console.msgprefix = "abcdef";
    console.Serialize(cut);
    cut.resize(cut.size() - 2);
    at = 0;
    EXPECT_FALSE(Read(cut, &at));
    EXPECT_EQ(8u + 8u + 5u + 8u + 8u, at);

    // A text holding a NUL, which its C structure would cut short.
    FileConfig nul(std::string("a.log\0b", 7), true, 100, false);
    std::vector<BYTE> withNul;
    WriteDwordItem(withNul, TYPE_FILE);
    nul.Serialize(withNul);
    at = 0;
    EXPECT_FALSE(Read(withNul, &at));
    EXPECT_EQ(8u + (8 + 5 + 8 + 8 + 8) + (5 + 5 + 8), at);

    // An unknown type gives no configuration.
    std::vector<BYTE> unknown;
    WriteDwordItem(unknown, 3);
    EXPECT_FALSE(Read(unknown));
}

TEST(ConfigStream, InnerTypeMustEqualOuterType) {
    // A file-shaped form claiming to be a gate configuration must not yield
    // an object whose type disagrees with its class.
    FileConfig file("a.log", true, 100, false);
    std::vector<BYTE> form;
    file.Serialize(form);
    std::vector<BYTE> bytes;
    WriteDwordItem(bytes, TYPE_GATE);
    bytes.insert(bytes.end(), form.begin(), form.end());
    DWORD at = 0xFFFF;
    EXPECT_FALSE(Read(bytes, &at));
    EXPECT_EQ(8u, at);

    GateConfig gate;
    ConfigReader reader{form.data(), form.data() + form.size(), form.data()};
    EXPECT_THROW(gate.Deserialize(reader), DWORD);
    EXPECT_EQ(TYPE_GATE, gate.GetType());
}

TEST(ConfigCStruct, SizesTypesAndTexts) {
    FileConfig config("C:\\logs\\x.log", true, 77, false);
    _log_channel_config* c = config.ToCStruct();
    ASSERT_TRUE(c);
    auto* fc = static_cast<_log_file_channel_config*>(c);
    EXPECT_EQ(sizeof(_log_file_channel_config), fc->size);
    EXPECT_EQ(TYPE_FILE, fc->type);
    EXPECT_EQ(config.file.c_str(), fc->file);  // points into the configuration
    EXPECT_EQ(77u, fc->maxSize);

    std::unique_ptr<ChannelConfig> back(ChannelConfig::FromCStruct(c));
    ASSERT_TRUE(back);
    EXPECT_EQ("C:\\logs\\x.log", static_cast<FileConfig*>(back.get())->file);

    fc->size = sizeof(_log_shared_file_channel_config);
    EXPECT_FALSE(ChannelConfig::FromCStruct(c));
    fc->size = 4;
    EXPECT_FALSE(ChannelConfig::FromCStruct(c));
    fc->size = sizeof(_log_file_channel_config);
    fc->type = 5;
    EXPECT_FALSE(ChannelConfig::FromCStruct(c));
    EXPECT_FALSE(ChannelConfig::FromCStruct(nullptr));
    std::free(c);

    _log_console_channel_config console{};
    console.size = sizeof console;
    console.type = TYPE_CONSOLE;
    console.enabled = 2;  // any non-zero byte
    console.level = 1;
    console.flags = OF_DEFAULT_CONSOLE;
    console.msgprefix = nullptr;
    std::unique_ptr<ChannelConfig> made(ChannelConfig::FromCStruct(&console));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->enabled);
    EXPECT_EQ("", made->msgprefix);
}

TEST(ConfigDefaults, PerType) {
    EXPECT_EQ(OF_DEFAULT, FileConfig().flags);
    EXPECT_EQ(0x100000u, FileConfig().maxSize);
    EXPECT_EQ(OF_DEFAULT_CONSOLE, ConsoleConfig().flags);
    SharedFileConfig shared("s.log", 10, 20, true);
    EXPECT_EQ(OF_DEFAULT_SHARED_FILE, shared.flags);
    EXPECT_EQ(0x2000000u, SharedFileConfig().maxSize);
    EXPECT_EQ(3000u, SharedFileConfig().timeout);
    EXPECT_EQ("log", LogScopeConfig().extension);
    EXPECT_EQ(168u, FileFolderConfig().maxAge);
    EXPECT_EQ(2u, NullConfig().level);
    // Copies between types share only the common fields.
    FileConfig file;
    file.level = 5;
    ConsoleConfig target;
    target.CopyFrom(file);
    EXPECT_EQ(5u, target.level);
    EXPECT_EQ(TYPE_CONSOLE, target.GetType());
}
