#include <gtest/gtest.h>

#include "app/http_proxy_management.h"
#include "app/log_sinks.h"
#include "app/logic_base.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/error.h"

namespace {

struct RecordingPower : TolvInstaller::PowerManagement {
    explicit RecordingPower(HWND w) : window(w) {}
    void BlockShutdown(const std::u16string&) override {}
    void AllowShutdown() override {}
    void PreventSleep() override {}
    void AllowSleep() override {}
    bool IsShutdownBlocked() const override { return false; }
    std::u16string GetShutdownBlockReason() const override { return {}; }
    HWND window;
};

std::shared_ptr<TolvInstaller::PowerManagement> MakePower(HWND w) {
    return std::make_shared<RecordingPower>(w);
}

TEST(LogicBase, EmptyUntilSetAndSetWindowMakesPowerManagementAndTracer) {
    TolvInstaller::SetPowerManagementFactory(&MakePower);
    TolvInstaller::LogicBase logic;
    EXPECT_FALSE(logic.GetOptionsProcessor());
    EXPECT_FALSE(logic.GetPreset());
    EXPECT_FALSE(logic.GetHttpProxyManagement());
    EXPECT_FALSE(logic.GetBranding());
    EXPECT_FALSE(logic.GetPowerManagement());
    EXPECT_FALSE(logic.GetTracer());

    auto processor = std::make_shared<TolvInstaller::OptionsProcessor>(u"");
    logic.SetOptionsProcessor(processor);
    logic.SetPreset(std::make_shared<TolvInstaller::ZarurOroZorInstallerPreset>());
    logic.SetHttpProxyManagement(std::make_shared<TolvInstaller::HttpProxyManagement>());
    EXPECT_EQ(logic.GetOptionsProcessor(), processor);
    EXPECT_EQ(logic.GetPreset()->GetKind(), 1);
    EXPECT_TRUE(logic.GetHttpProxyManagement());

    HWND w = reinterpret_cast<HWND>(0x1234);
    logic.SetWindow(w);
    auto power = logic.GetPowerManagement();
    auto tracer = logic.GetTracer();
    ASSERT_TRUE(power && tracer);
    EXPECT_EQ(static_cast<RecordingPower*>(power.get())->window, w);
    logic.SetWindow(w);
    EXPECT_NE(logic.GetPowerManagement(), power);
    EXPECT_NE(logic.GetTracer(), tracer);
    TolvInstaller::SetPowerManagementFactory(nullptr);
}

TEST(ZarurOroZorInstallerPreset, Values) {
    TolvInstaller::ZarurOroZorInstallerPreset p;
    EXPECT_EQ(p.GetKind(), 1);
    EXPECT_EQ(p.GetProductType(), 2);
    EXPECT_EQ(p.GetTitle(), u"Agent for File Sync & Share Setup");
    EXPECT_EQ(p.GetDescription().rfind(u"Install the agent on a machine", 0), 0u);
    EXPECT_EQ(p.GetComponents(), (std::vector<std::u16string>{u"zarurOroZor", u"trayMonitor"}));
    EXPECT_EQ(p.GetMainComponent(), u"zarurOroZor");
    auto checks = p.GetComponentChecks();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0], (std::pair<std::u16string, std::string>{u"zarurOroZor", ""}));
    EXPECT_EQ(checks[1], (std::pair<std::u16string, std::string>{u"trayMonitor", "TRAY_MONITOR"}));
    EXPECT_EQ(p.GetDefaultText(), u"");
    // Kind 1 never reads the resource string: every component is embedded.
    EXPECT_TRUE(p.GetEmbeddedComponents().empty());
    EXPECT_TRUE(p.IsEmbeddedComponent(u"anything"));
    const std::string generation = p.GetSystemGeneration();
    EXPECT_TRUE(generation == "modern" || generation == "legacy");
}

struct ArchivePreset : TolvInstaller::ZarurOroZorInstallerPreset {
    int GetKind() const override { return 2; }
};

TEST(Preset, KindTwoReadsTheResourceString) {
    ArchivePreset p;
    // This test program has no resource file: the missing name is an error.
    EXPECT_THROW(p.GetEmbeddedComponents(), Common::Error);
}

}  // namespace
