// The settings store through its exported functions, in this program and
// through libsettings loaded as another program would load it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/assert.h"
#include "core/trace.h"
#include "platform/reg_key.h"
#include "settings/settings.h"
#include "support/check_result.h"
#include "support/settings/test_util.h"
#include "winsys/module.h"
#include "winsys/testing_registry.h"

using namespace settings_test;

namespace {

// The eleven functions, from this program or from the loaded library.
struct Api {
    Settings::InitializeFn Initialize;
    Settings::InitializeMultiFileFn InitializeMultiFile;
    Settings::InitializeOverrideFn InitializeOverride;
    Settings::InitializeOverrideAndMultiFileFn InitializeOverrideAndMultiFile;
    Settings::DeinitializeFn Deinitialize;
    Settings::GetFn Get;
    Settings::EnumerateFn Enumerate;
    Settings::SetToRegistryFn SetToRegistry;
    Settings::SetToOverrideFn SetToOverride;
    Settings::RegisterCallbackFn Register;
    Settings::UnregisterCallbackFn Unregister;
};

const Api kLocal{Settings_Initialize,
                 Settings_Initialize_MultiFile,
                 Settings_Initialize_Override,
                 Settings_Initialize_Override_And_MultiFile,
                 Settings_Deinitialize,
                 Settings_Get,
                 Settings_Enumerate,
                 Settings_Set_To_Registry,
                 Settings_Set_To_Override,
                 Settings_Register_Modification_Callback,
                 Settings_Unregister_Modification_Callback};

template <class F>
[[nodiscard]] ::testing::AssertionResult Bind(HMODULE module, const char* name, F& f) {
    FARPROC p = GetProcAddress(module, name);
    CHECK_NE(nullptr, p) << name;
    f = reinterpret_cast<F>(p);
    return ::testing::AssertionSuccess();
}

[[nodiscard]] ::testing::AssertionResult ImportRegistry(const std::string& body) {
    std::string error;
    CHECK_TRUE(winsys::testing::ImportRegistryText(
        "Windows Registry Editor Version 5.00\r\n\r\n" + body, &error))
        << error;
    return ::testing::AssertionSuccess();
}

std::u16string RegistryString(const std::u16string& key, const std::u16string& name) {
    std::u16string value;
    Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, value);
    return e ? u"<" + e.GetText() + u">" : value;
}

struct Counter : Core::Xml::TagProcessor {
    std::vector<std::u16string> values;
    void Process(Core::Xml::ConstAccessor e) override { values.push_back(e.GetStringValue()); }
};

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VORODOD_IVOR_EDUDOV", "", 1);
        folder_ = TestFolder();
        ASSERT_TRUE(
            ImportRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\App]\r\n"
                           "\"only_registry\"=\"reg\"\r\n"
                           "\"shared\"=\"reg-shared\"\r\n"
                           "\"number\"=dword:00000005\r\n"));
        WriteText(folder_ + u"\\conf\\a.xml",
                  "<settings><SOFTWARE><App><shared>multi</shared><multi_only>m</multi_only>"
                  "</App></SOFTWARE></settings>");
        WriteText(folder_ + u"\\conf\\other.xml",
                  "<foreign><SOFTWARE><App><multi_only>foreign</multi_only></App></SOFTWARE>"
                  "</foreign>");
        WriteText(folder_ + u"\\conf2\\b.xml",
                  "<settings><SOFTWARE><App><later>b</later></App></SOFTWARE></settings>");
        WriteText(folder_ + u"\\override.xml",
                  "<settings><SOFTWARE><App><shared>override</shared></App></SOFTWARE>"
                  "</settings>");
    }
    void TearDown() override { Settings_Deinitialize(); }

    // Runs the whole scenario through `api`; every step's outcome goes into
    // the returned transcript, which must be the same for every caller.
    [[nodiscard]] ::testing::AssertionResult Scenario(const Api& api, bool checkLog,
                                                      std::vector<std::string>& out);

    std::u16string folder_;
};

[[nodiscard]] ::testing::AssertionResult SettingsStoreTest::Scenario(
    const Api& api, bool checkLog, std::vector<std::string>& out) {
    LogCapture log("settings");
    Common::Error error;
    std::u16string value;
    auto record = [&](const std::string& what, std::uint32_t code) {
        out.push_back(what + " code=" + std::to_string(code) +
                      " value=" + Core::ConvertToUtf8(value));
    };

    EXPECT_EQ(Settings::kNotInitialized, api.Get("SOFTWARE/App/shared", &value, error, false));
    EXPECT_EQ(u"XmlSettingsComponent is not initialized.", error.GetText());

    const Core::Xml::MultiFileConfig::Filter filter{".xml", "settings"};
    EXPECT_EQ(0u, api.InitializeOverrideAndMultiFile({folder_ + u"\\conf", folder_ + u"\\conf2"},
                                                     filter, folder_ + u"\\override.xml", error));
    EXPECT_FALSE(error);

    // Precedence: override, then multi-file, then registry.
    log.Clear();
    record("shared", api.Get("SOFTWARE/App/shared", &value, error, false));
    EXPECT_EQ(u"override", value);
    if (checkLog) {
        auto records = log.Records();
        CHECK_EQ(1u, records.size());
        EXPECT_EQ(2u, records[0].first);
        EXPECT_EQ("[OverrideConfigAccessor::Get] path: 'SOFTWARE/App/shared' value: 'override'",
                  records[0].second);
    }
    log.Clear();
    record("multi_only", api.Get("SOFTWARE\\App\\multi_only", &value, error, false));
    EXPECT_EQ(u"m", value);
    record("later", api.Get("SOFTWARE/App/later", &value, error, false));
    EXPECT_EQ(u"b", value);
    if (checkLog) {
        auto records = log.Records();
        CHECK_EQ(4u, records.size()) << log.All();
        EXPECT_EQ(1u, records[0].first);
        EXPECT_EQ(
            "[Error] path: 'SOFTWARE/App/multi_only' error: Tagpath 'SOFTWARE/App/multi_only' "
            "not found in override config.",
            records[0].second);
        EXPECT_EQ("[MultiFileConfigAccessor::Get] path: 'SOFTWARE/App/multi_only' value: 'm'",
                  records[1].second);
    }
    log.Clear();
    record("only_registry", api.Get("SOFTWARE/App/only_registry", &value, error, false));
    EXPECT_EQ(u"reg", value);
    if (checkLog) {
        auto records = log.Records();
        CHECK_EQ(3u, records.size()) << log.All();
        EXPECT_EQ(1u, records[0].first);
        EXPECT_EQ(1u, records[1].first);
        EXPECT_EQ(2u, records[2].first);
        EXPECT_EQ("[RegistryAccessor::Get] path: 'SOFTWARE/App/only_registry' value: 'reg'",
                  records[2].second);
    }

    // Misses: the registry accessor's error, logged as an error or, when
    // optional, as a Get line with the value as it stands.
    log.Clear();
    value = u"kept";
    const std::uint32_t missing = api.Get("SOFTWARE/App/missing", &value, error, false);
    EXPECT_NE(0u, missing);
    EXPECT_EQ(u"kept", value);
    record("missing", missing);
    const std::uint32_t optional = api.Get("SOFTWARE/App/missing", &value, error, true);
    EXPECT_EQ(missing, optional);
    record("optional", optional);
    record("wrong type", api.Get("SOFTWARE/App/number", &value, error, false));
    EXPECT_EQ(Common::kRegTypeMismatch, error.GetCode());
    record("one component", api.Get("single", &value, error, false));
    EXPECT_EQ(Settings::kWrongTagPath, error.GetCode());
    EXPECT_EQ(u"Tagpath 'single' is wrong.", error.GetText());
    record("trailing slash", api.Get("SOFTWARE/App/", &value, error, false));
    EXPECT_EQ(Settings::kWrongTagPath, error.GetCode());
    if (checkLog) {
        auto records = log.Records();
        CHECK_GE(records.size(), 6u) << log.All();
        EXPECT_EQ(4u, records[2].first) << log.All();
        EXPECT_EQ(2u, records[5].first) << log.All();
        EXPECT_EQ("[RegistryAccessor::Get] path: 'SOFTWARE/App/missing' value: 'kept'",
                  records[5].second);
    }
    value.clear();

    // Enumeration reaches only the multi-file configuration.
    Counter counter;
    EXPECT_EQ(0u, api.Enumerate("SOFTWARE/App/shared", counter, error));
    EXPECT_EQ((std::vector<std::u16string>{u"multi"}), counter.values);

    // Writes and callbacks.
    std::vector<std::u16string> seen, seenBackslash, reentrant;
    const int id =
        api.Register("SOFTWARE/App/shared", [&](const std::u16string& v) { seen.push_back(v); });
    const int idBackslash = api.Register(
        "SOFTWARE\\App\\shared", [&](const std::u16string& v) { seenBackslash.push_back(v); });
    EXPECT_EQ(id + 1, idBackslash);
    const int idThrows = api.Register("SOFTWARE/App/shared", [](const std::u16string&) {
        throw Common::Error::ErrorWithText(Common::ErrorLocation{}, 0x12340001, u"callback failed");
    });
    const int idReads = api.Register("SOFTWARE/App/only_registry", [&](const std::u16string&) {
        std::u16string inner;
        Common::Error innerError;
        api.Get("SOFTWARE/App/shared", &inner, innerError, false);
        reentrant.push_back(inner);
    });

    log.Clear();
    record("set override", api.SetToOverride("SOFTWARE\\App\\shared", u"changed", error));
    EXPECT_EQ((std::vector<std::u16string>{u"changed"}), seen);
    EXPECT_TRUE(seenBackslash.empty());
    EXPECT_NE(std::string::npos, ReadText(folder_ + u"\\override.xml").find("changed"));
    if (checkLog) {
        const std::string all = log.All();
        EXPECT_NE(std::string::npos,
                  all.find("3 [OverrideConfigAccessor::Set] path: 'SOFTWARE/App/shared' value: "
                           "'changed'"))
            << all;
        EXPECT_NE(std::string::npos, all.find("callback failed")) << all;
    }
    record("read back", api.Get("SOFTWARE/App/shared", &value, error, false));
    EXPECT_EQ(u"changed", value);

    // The same value again: nothing written, logged or notified.
    log.Clear();
    record("same value", api.SetToOverride("SOFTWARE/App/shared", u"changed", error));
    EXPECT_EQ(1u, seen.size());
    if (checkLog) {
        EXPECT_TRUE(log.Records().empty()) << log.All();
    }

    // A new override path is created in the file.
    record("new override", api.SetToOverride("SOFTWARE/App/fresh", u"f", error));
    record("fresh", api.Get("SOFTWARE/App/fresh", &value, error, false));

    record("set registry", api.SetToRegistry("SOFTWARE/App/only_registry", u"reg2", error));
    EXPECT_EQ(u"reg2", RegistryString(u"SOFTWARE\\App", u"only_registry"));
    EXPECT_EQ((std::vector<std::u16string>{u"changed"}), reentrant);
    record("new key", api.SetToRegistry("SOFTWARE/New/Deep/name", u"n", error));
    EXPECT_EQ(u"n", RegistryString(u"SOFTWARE\\New\\Deep", u"name"));
    record("bad registry path", api.SetToRegistry("lonely", u"x", error));
    EXPECT_EQ(Settings::kWrongTagPath, error.GetCode());

    api.Unregister(id);
    api.Unregister(idBackslash);
    api.Unregister(idThrows);
    api.Unregister(idReads);
    api.Unregister(987654);  // unknown: nothing happens
    record("after unregister", api.SetToOverride("SOFTWARE/App/shared", u"again", error));
    EXPECT_EQ(1u, seen.size());

    api.Deinitialize();
    record("after deinit", api.Get("SOFTWARE/App/shared", &value, error, false));
    EXPECT_EQ(Settings::kNotInitialized, error.GetCode());

    // Registry only: no override writer.
    EXPECT_EQ(0u, api.Initialize(error));
    record("registry only", api.Get("SOFTWARE/App/only_registry", &value, error, false));
    log.Clear();
    record("no writer", api.SetToOverride("SOFTWARE/App/shared", u"x", error));
    EXPECT_EQ(Settings::kNoWriter, error.GetCode());
    EXPECT_EQ(u"Cannot find settings writer.", error.GetText());
    if (checkLog) {
        auto records = log.Records();
        CHECK_EQ(1u, records.size());
        EXPECT_EQ(2u, records[0].first);
        EXPECT_NE(std::string::npos, records[0].second.find("Cannot find settings writer."));
    }
    Counter none;
    EXPECT_EQ(0u, api.Enumerate("SOFTWARE/App/shared", none, error));
    EXPECT_TRUE(none.values.empty());

    // A second initializer appends behind the first one's accessors.
    EXPECT_EQ(0u, api.InitializeOverride(folder_ + u"\\override.xml", "settings", error));
    record("second init", api.Get("SOFTWARE/App/shared", &value, error, false));
    EXPECT_EQ(u"reg-shared", value);  // the registry accessor still comes first
    api.Deinitialize();
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(SettingsStoreTest, LayersWritesAndCallbacks) {
    std::vector<std::string> transcript;
    ASSERT_TRUE(Scenario(kLocal, true, transcript));
}

TEST_F(SettingsStoreTest, LoadedLibraryGivesTheSameResults) {
    std::vector<std::string> local;
    ASSERT_TRUE(Scenario(kLocal, true, local));
    SetUp();  // the same files and registry again
    HMODULE module = LoadLibraryW(W(WI_LIBSETTINGS_PATH).c_str());
    ASSERT_NE(nullptr, module);
    Api loaded{};
    ASSERT_TRUE(Bind(module, "Settings_Initialize", loaded.Initialize));
    ASSERT_TRUE(Bind(module, "Settings_Initialize_MultiFile", loaded.InitializeMultiFile));
    ASSERT_TRUE(Bind(module, "Settings_Initialize_Override", loaded.InitializeOverride));
    ASSERT_TRUE(Bind(module, "Settings_Initialize_Override_And_MultiFile",
                     loaded.InitializeOverrideAndMultiFile));
    ASSERT_TRUE(Bind(module, "Settings_Deinitialize", loaded.Deinitialize));
    ASSERT_TRUE(Bind(module, "Settings_Get", loaded.Get));
    ASSERT_TRUE(Bind(module, "Settings_Enumerate", loaded.Enumerate));
    ASSERT_TRUE(Bind(module, "Settings_Set_To_Registry", loaded.SetToRegistry));
    ASSERT_TRUE(Bind(module, "Settings_Set_To_Override", loaded.SetToOverride));
    ASSERT_TRUE(Bind(module, "Settings_Register_Modification_Callback", loaded.Register));
    ASSERT_TRUE(Bind(module, "Settings_Unregister_Modification_Callback", loaded.Unregister));
    // The library is its own store: initialising it leaves this program's
    // store uninitialised.
    Common::Error error;
    ASSERT_EQ(0u, loaded.Initialize(error));
    std::u16string value;
    EXPECT_EQ(Settings::kNotInitialized, Settings_Get("SOFTWARE/App/shared", &value, error, false));
    loaded.Deinitialize();
    error = Common::Error();
    {
        std::vector<std::string> remote;
        ASSERT_TRUE(Scenario(loaded, false, remote));
        EXPECT_EQ(local, remote);
    }
    EXPECT_EQ(nullptr, GetProcAddress(module, "_ZN8Settings14SettingsHolder8InstanceEv"));
    // The library keeps its process-wide store and log state until the
    // process ends, as a loaded settings library does; it is not unloaded.
}

TEST_F(SettingsStoreTest, SecretValuesAreMaskedInTheLog) {
    LogCapture log("settings");
    Common::Error error;
    ASSERT_EQ(0u, Settings_Initialize_Override(folder_ + u"\\override.xml", "settings", error));
    ASSERT_EQ(0u, Settings_Set_To_Override("proxy/Password", u"hunter2", error));
    ASSERT_EQ(0u, Settings_Set_To_Registry("SOFTWARE/App/refresh_token", u"tok-123", error));
    std::u16string value;
    ASSERT_EQ(0u, Settings_Get("proxy/Password", &value, error, false));
    EXPECT_EQ(u"hunter2", value);
    ASSERT_EQ(0u, Settings_Get("SOFTWARE/App/only_registry", &value, error, false));
    const std::string all = log.All();
    EXPECT_EQ(std::string::npos, all.find("hunter2")) << all;
    EXPECT_EQ(std::string::npos, all.find("tok-123")) << all;
    EXPECT_NE(std::string::npos, all.find("path: 'proxy/Password' value: '*****'")) << all;
    EXPECT_NE(std::string::npos, all.find("value: 'reg'")) << all;
}

TEST_F(SettingsStoreTest, CorruptConfigurationFilesChangeNothing) {
    const std::string corrupt = "<settings><SOFTWARE><App><shared>half";
    WriteText(folder_ + u"\\override.xml", corrupt);
    WriteText(folder_ + u"\\conf\\a.xml", "<settings><SOFTWARE></App></settings>");
    LogCapture log("settings");
    Common::Error error;
    const std::uint32_t code = Settings_Initialize_Override_And_MultiFile(
        {folder_ + u"\\conf"}, {".xml", "settings"}, folder_ + u"\\override.xml", error);
    EXPECT_EQ(FileUtils::kCannotLoadXml, code);
    EXPECT_TRUE(error.Find(FileUtils::kXmlParseFailed).IsSet()) << error.ToUtf8String();
    EXPECT_NE(std::string::npos, log.All().find("Cannot load XML file.")) << log.All();
    EXPECT_EQ(corrupt, ReadText(folder_ + u"\\override.xml"));
    std::u16string value;
    EXPECT_EQ(Settings::kNotInitialized, Settings_Get("SOFTWARE/App/shared", &value, error, false));
    Settings_Deinitialize();

    // A corrupt multi-file configuration file is skipped; the store still
    // answers from the other sources and nothing stored changes.
    ASSERT_EQ(0u,
              Settings_Initialize_MultiFile({folder_ + u"\\conf"}, {".xml", "settings"}, error));
    EXPECT_EQ(0u, Settings_Get("SOFTWARE/App/shared", &value, error, false));
    EXPECT_EQ(u"reg-shared", value);
    EXPECT_EQ(u"reg-shared", RegistryString(u"SOFTWARE\\App", u"shared"));
    EXPECT_EQ("<settings><SOFTWARE></App></settings>", ReadText(folder_ + u"\\conf\\a.xml"));
}

TEST_F(SettingsStoreTest, MissingDirectoryFailsInitializer) {
    Common::Error error;
    EXPECT_NE(0u, Settings_Initialize_MultiFile({folder_ + u"\\nowhere"}, {".xml", ""}, error));
    std::u16string value;
    EXPECT_EQ(Settings::kNotInitialized, Settings_Get("SOFTWARE/App/shared", &value, error, false));
}

TEST_F(SettingsStoreTest, MissingOverrideFileIsCreated) {
    const std::u16string path = folder_ + u"\\new\\place\\override.xml";
    Common::Error error;
    ASSERT_EQ(0u, Settings_Initialize_Override(path, "root", error));
    const std::string text = ReadText(path);
    EXPECT_EQ("\xEF\xBB\xBF<?xml", text.substr(0, 8));
    EXPECT_NE(std::string::npos, text.find("<root"));
}

TEST_F(SettingsStoreTest, NullValuePointerIsNotWrittenThrough) {
    Common::Error error;
    ASSERT_EQ(0u, Settings_Initialize(error));
    EXPECT_EQ(0u, Settings_Get("SOFTWARE/App/only_registry", nullptr, error, false));
}

TEST_F(SettingsStoreTest, GetWithDefault) {
    // Not initialised: a miss for either kind, the defaults kept, no
    // assertion.
    static int assertions = 0;
    assertions = 0;
    Common::SetAssertionCallback([](int, int, int, const char* text) {
        if (text && std::string(text).rfind("Assertion failed", 0) == 0) ++assertions;
    });
    unsigned number = 60;
    std::u16string text = u"default";
    EXPECT_FALSE(Settings::GetWithDefault("pendix/http_timeout_in_seconds", number, true));
    EXPECT_FALSE(Settings::GetWithDefault("pendix/http_timeout_in_seconds", text, true));
    Common::SetAssertionCallback(&Common::TraceA);
    EXPECT_EQ(60u, number);
    EXPECT_EQ(u"default", text);
    EXPECT_EQ(assertions, 0);
    Common::Error error;
    ASSERT_EQ(0u, Settings_Initialize(error));
    ASSERT_TRUE(
        ImportRegistry("[HKEY_LOCAL_MACHINE\\pendix]\r\n\"http_timeout_in_seconds\"=\"120\"\r\n"));
    unsigned timeout = 60;
    EXPECT_TRUE(Settings::GetWithDefault("pendix/http_timeout_in_seconds", timeout, true));
    EXPECT_EQ(120u, timeout);
    unsigned other = 60;
    EXPECT_FALSE(Settings::GetWithDefault("pendix/absent", other, true));
    EXPECT_EQ(60u, other);
}

TEST_F(SettingsStoreTest, ConcurrentReadersAndWriters) {
    Common::Error error;
    ASSERT_EQ(0u, Settings_Initialize_Override(folder_ + u"\\override.xml", "settings", error));
    std::atomic<int> notified{0};
    const int id = Settings_Register_Modification_Callback(
        "counter/value", [&](const std::u16string&) { ++notified; });
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 25; ++i) {
                Common::Error e;
                std::u16string v;
                if (Settings_Set_To_Override("counter/value", W(std::to_string(t * 100 + i)), e))
                    ++failures;
                if (Settings_Get("counter/value", &v, e, false)) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    Settings_Unregister_Modification_Callback(id);
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(100, notified.load());
}
