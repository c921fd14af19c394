/*
 * Checks which trace calls reach the text and error callbacks and which reach the sink, and that
 * trace arguments keep their own text. The settings are shared state, so a fixture saves them
 * before a test and restores them afterwards; the first assertions depend on that, as they expect
 * the default values.
 */
#include "core/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Filled by the capture-less callbacks; SetUp empties both.
std::vector<std::u16string> g_texts;
std::vector<int> g_errors;

class Sink : public Common::TraceSink {
public:
    // Holds the plain level for text, plus 100 for calls with arguments, plus 200 for errors.
    std::vector<int> levels;
    void TraceText(const char*, int level, int, int, const char16_t*) override {
        levels.push_back(level);
    }
    void TraceWithArgs(const char*, int level, std::uint16_t, std::uint16_t, const char16_t*,
                       const Common::TraceArg*, std::size_t) override {
        levels.push_back(100 + level);
    }
    void TraceError(const char*, int level, const Common::Error&) override {
        levels.push_back(200 + level);
    }
};

class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Common::GetTraceSettings();
        g_texts.clear();
        g_errors.clear();
    }
    void TearDown() override { Common::GetTraceSettings() = saved_; }
    Common::TraceSettings saved_;
};

TEST_F(Trace, ThresholdSuppressionAndSink) {
    auto& s = Common::GetTraceSettings();
    EXPECT_EQ(s.threshold, 2);
    EXPECT_EQ(s.sink, nullptr);
    Common::Trace(4, 0, 0, u"nothing attached: goes nowhere");

    s.text = [](const char*, int, int, int, const char16_t* t) { g_texts.push_back(t); };
    s.error = [](const char*, int level, const Common::Error&) { g_errors.push_back(level); };
    Common::Trace(1, 0, 73, u"debug");
    Common::Trace(2, 0, 73, u"info");
    // The byte 0xE9 arrives as U+00E9.
    Common::TraceA(5, 0, 0, "caf\xe9");
    Common::TraceError(1, Common::Error());
    Common::TraceError(3, Common::Error());
    // The threshold of 2 drops level 1 for text and errors alike.
    EXPECT_EQ(g_texts, (std::vector<std::u16string>{u"info", u"caf\u00e9"}));
    EXPECT_EQ(g_errors, (std::vector<int>{3}));

    Sink sink;
    s.sink = &sink;
    s.suppressed = true;
    Common::Trace(1, 0, 0, u"a");
    Common::TraceWithArgs(1, 0, 1, u"b", nullptr, 0);
    Common::TraceError(4, Common::Error());
    // The sink gets level 1 despite the threshold of 2, and suppression does not hold it back.
    EXPECT_EQ(sink.levels, (std::vector<int>{1, 101, 204}));
    EXPECT_EQ(g_texts.size(), 2u);  // suppressed: no callback
}

TEST_F(Trace, ArgumentsOwnTheirText) {
    std::string text = "tag value";
    Common::TraceArg arg;
    Common::TraceArg::FromString(arg, "tag", text.c_str());
    text = "changed";
    EXPECT_EQ(arg.kind, 7);
    EXPECT_STREQ(arg.Text(), "tag value");
    Common::TraceArg::FromString(arg, "tag", nullptr);  // releases the first copy
    EXPECT_EQ(arg.Text(), nullptr);
    // Null text still leaves the kind at 7.
    EXPECT_EQ(arg.kind, 7);
}

}  // namespace
