// The console's runner and the critical rule of checks with an unsafe
// body.
#include "flow/console_launcher.h"

#include "flow/codes.h"
#include "support/flow/flow_test_util.h"

WI_SOURCE_FILE("tests/flow/console_launcher");

namespace {

using flowtest::FnOperation;

Common::Error MakeError(std::uint32_t code, const char16_t* text) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), code, text);
}

Common::Error Chain(std::uint32_t outer, std::uint32_t inner) {
    Common::Error e = MakeError(outer, u"outer");
    e.AddCause(MakeError(inner, u"inner"));
    return e;
}

class ConsoleLauncherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log_.Attach()); }
    void TearDown() override { log_.Detach(); }
    flowtest::LogProbe log_;
    flowtest::RecordingCallback callback_;
};

// The console counts a cancel code anywhere in the chain as a cancel; the
// error leaves Run and nothing after it runs.
TEST_F(ConsoleLauncherTest, ErrorsEndTheRunAsCancelOrFailure) {
    struct Case {
        const char* name;
        Common::Error error;
        const char* outcome;
        const char* logLine;
    } cases[] = {
        {"cancel", MakeError(TolvInstaller::Codes::kCancelled, u"Canceled"), "cancelled",
         "Operation 'Second' cancelled."},
        {"file cancel under out of disk space", Chain(0x00627585, 0x01760006), "cancelled",
         "Operation 'Second' cancelled."},
        {"cancel under another code", Chain(0x00627585, 0x00627539), "cancelled",
         "Operation 'Second' cancelled."},
        {"failure", Chain(0x00627585, 0x80070005), "failed", "Operation 'Second' failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flowtest::RecordingCallback callback;
        TolvInstaller::ConsoleOperationLauncher launcher(&callback);
        auto first = std::make_shared<FnOperation>("First", nullptr);
        auto second = std::make_shared<FnOperation>("Second", [&] { throw c.error; });
        auto third = std::make_shared<FnOperation>("Third", nullptr);
        launcher.Add(first);
        launcher.Add(second);
        launcher.Add(third);
        try {
            launcher.Run();
            ADD_FAILURE() << "Run returned";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.ToUtf8String(), c.error.ToUtf8String());
        }
        EXPECT_EQ(callback.calls, (std::vector<std::string>{"succeeded", c.outcome}));
        EXPECT_EQ(third->runs, 0);
        EXPECT_TRUE(log_.Has(c.logLine));
        EXPECT_FALSE(log_.Has("Operation 'Third' has started."));
        if (std::string(c.outcome) == "failed") {
            EXPECT_EQ(callback.errors[0].GetCode(), c.error.GetCode());
        }
    }
}

TEST_F(ConsoleLauncherTest, EveryOperationRunsInOrderOnTheCallingThread) {
    TolvInstaller::ConsoleOperationLauncher launcher(&callback_);
    std::vector<std::string> order;
    for (const char* name : {"A", "B"})
        launcher.Add(
            std::make_shared<FnOperation>(name, [&order, name] { order.push_back(name); }));
    launcher.Run();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(callback_.calls, (std::vector<std::string>{"succeeded", "succeeded"}));
    EXPECT_EQ(log_.Lines(),
              (std::vector<std::string>{
                  "Operation 'A' has started.", "Operation 'A' has been successfully completed.",
                  "Operation 'B' has started.", "Operation 'B' has been successfully completed."}));
}

TEST_F(ConsoleLauncherTest, EmptyListRunsAndWritesNothing) {
    TolvInstaller::ConsoleOperationLauncher launcher(&callback_);
    launcher.Run();
    EXPECT_TRUE(callback_.calls.empty());
    EXPECT_TRUE(log_.Lines().empty());
}

// A check with an unsafe body: critical, its error stops the run; not
// critical, the error is kept by the check's service and the run goes on.
class ProxyCheck : public EnterpriseInstaller::UnsafeOperation {
public:
    ProxyCheck(bool critical, Common::Error* kept) : UnsafeOperation(critical), kept_(kept) {}
    std::string GetName() const override { return "CheckHttpProxyOperation"; }
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler&) override {
        throw MakeError(0x00627599, u"The proxy does not answer.");
    }

protected:
    void OnNonCriticalError(const Common::Error& error) override { *kept_ = error; }

private:
    Common::Error* kept_;
};

TEST_F(ConsoleLauncherTest, CriticalFlagDecidesWhetherACheckStopsTheRun) {
    for (bool critical : {true, false}) {
        SCOPED_TRACE(critical);
        flowtest::RecordingCallback callback;
        Common::Error kept;
        TolvInstaller::ConsoleOperationLauncher launcher(&callback);
        launcher.Add(std::make_shared<ProxyCheck>(critical, &kept));
        auto after = std::make_shared<FnOperation>("After", nullptr);
        launcher.Add(after);
        bool thrown = false;
        try {
            launcher.Run();
        } catch (const Common::Error& e) {
            thrown = true;
            EXPECT_EQ(e.GetCode(), 0x00627599u);
        }
        EXPECT_EQ(thrown, critical);
        EXPECT_EQ(after->runs, critical ? 0 : 1);
        EXPECT_EQ(kept.GetCode(), critical ? 0u : 0x00627599u);
    }
}

}  // namespace
