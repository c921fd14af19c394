// The error page, which shows any text as text, and the help page: every
// visible option once, each run of a group under one heading, an option
// without a value description as "--name", the problems of the command
// line first.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "pages_test_host.h"
#include "rtf/rtf_reader.h"
#include "wizard/pages/error.h"
#include "wizard/pages/help.h"

namespace {

using namespace pages_test;
using EnterpriseInstaller::Issue;
using TolvInstaller::OptionDescriptor;
using TolvInstaller::PageError;
using TolvInstaller::PageHelp;

std::u16string WithoutZeroWidthSpaces(std::u16string text) {
    std::erase(text, u'\u200B');
    return text;
}

TEST_F(Pages, TheErrorPageShowsMarkupAndControlWordsAsText) {
    const std::u16string text =
        u"The server answered: <b>denied</b> <url='http://example.test/'>retry</url> "
        u"{\\rtf1\\b bold} \\par <br> done.";
    PageError* page = nullptr;
    PageDialog dialog(X(512), Y(512),
                      [&](hosted_test::HostedDialog& d) { page = new PageError(&d); },
                      {[&](hosted_test::HostedDialog& d) {
                           page->Show();
                           page->SetErrorText(text);
                           d.Repaint();
                           WTLWidgets::CStaticEx& shown = page->GetErrorText()->GetStatic();
                           shown.GetLayoutHeight(X(PageError::kTextWidth));
                           EXPECT_EQ(WithoutZeroWidthSpaces(shown.GetPlainText()), text);
                           ASSERT_FALSE(shown.GetRuns().empty());
                           for (const WTLWidgets::Markup::Run& run : shown.GetRuns()) {
                               EXPECT_TRUE(run.link.empty()) << "a link in the error text";
                               EXPECT_EQ(run.font, WTLWidgets::Markup::Font::Normal);
                               EXPECT_EQ(run.flags & WTLWidgets::Markup::kLineBreak, 0u);
                           }
                       },
                       [&](hosted_test::HostedDialog& d) {
                           static_cast<PageDialog&>(d).SnapshotPage("error");
                           page->GetViewLogButton()->FireCommand();
                       }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);

    EXPECT_TRUE(page->GetErrorText()->IsVisible());
    EXPECT_GT(page->GetErrorText()->GetFixedPreferredHeight(), 0);
    EXPECT_EQ(dialog.commands, std::vector<int>{PageError::kViewLogCommand});
    EXPECT_FALSE(page->ConfirmsClose());
}

std::function<std::u16string()> Text(const std::u16string& text) {
    return [text] { return text; };
}

OptionDescriptor Option(const std::string& name, const std::string& group,
                        const std::u16string& groupDescription, const std::u16string& value,
                        const std::u16string& description, bool hidden = false) {
    OptionDescriptor o;
    o.name = name;
    o.group = group;
    o.groupDescription = groupDescription.empty() ? nullptr : Text(groupDescription);
    o.takesValue = !value.empty();
    o.valueDescription = value.empty() ? nullptr : Text(value);
    o.description = description.empty() ? nullptr : Text(description);
    o.hidden = hidden;
    return o;
}

class Provider : public TolvInstaller::OptionsProvider {
public:
    std::vector<OptionDescriptor> GetOptions() override {
        return {Option("quiet", "general", u"General options", u"", u"Runs without windows."),
                Option("address", "registration", u"Registration", u"<url>",
                       u"The {\\b server} to register at."),
                Option("log-dir", "general", u"General options", u"<path>", u"The log folder."),
                Option("secret", "general", u"General options", u"<value>", u"Hidden.", true),
                // A group nobody describes, an option without any text.
                Option("odd", "zz-unknown", u"", u"", u""),
                Option("token", "registration", u"Registration", u"", u"")};
    }
};

std::size_t Count(const std::u16string& text, const std::u16string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

winsys::rtf::Document Read(const std::u16string& document) {
    std::string bytes;
    for (char16_t c : document) bytes += static_cast<char>(c & 0xFF);
    return winsys::rtf::ReadRtf(bytes);
}

// The formatting of the run that holds `text`.
winsys::rtf::CharFormat FormatOf(const winsys::rtf::Document& doc, const std::u16string& text) {
    const std::size_t at = doc.text.find(text);
    EXPECT_NE(at, std::u16string::npos) << "missing text";
    for (const auto& run : doc.runs)
        if (at >= run.start && at < run.start + run.length) return run.format;
    return {};
}

// The format of the paragraph that holds `text`.
winsys::rtf::ParagraphFormat ParagraphOf(const winsys::rtf::Document& doc,
                                         const std::u16string& text) {
    const std::size_t at = doc.text.find(text);
    EXPECT_NE(at, std::u16string::npos) << "missing text";
    for (const winsys::rtf::FormattedParagraph& p : doc.formatted)
        if (at >= p.start && at <= p.end) return p.format;
    return {};
}

TEST_F(Pages, TheHelpListsEveryVisibleOptionOnceUnderItsGroup) {
    TolvInstaller::OptionsProcessor options(u"setup.exe --bogus");
    options.Add(std::make_shared<Provider>());
    const std::vector<Issue> issues = {Issue(EnterpriseInstaller::kSeverityError,
                                             EnterpriseInstaller::kOptionsIssueCode,
                                             u"Unknown option '--bogus'.")};

    const winsys::rtf::Document doc =
        Read(TolvInstaller::BuildHelpDocument(options.GetOptions(), issues));
    EXPECT_EQ(Count(doc.text, u"Issues with command-line parameters"), 1u);
    EXPECT_EQ(Count(doc.text, u"- Unknown option '--bogus'."), 1u);
    const auto issue = FormatOf(doc, u"- Unknown option");
    EXPECT_EQ(issue.color, 0xFF0000u);
    EXPECT_TRUE(issue.bold && issue.italic);

    EXPECT_EQ(Count(doc.text, u"General options"), 1u);
    EXPECT_EQ(Count(doc.text, u"Registration"), 1u);
    EXPECT_TRUE(FormatOf(doc, u"General options").bold);
    EXPECT_EQ(FormatOf(doc, u"General options").halfPoints, 36);
    // Options with and without a value description.
    EXPECT_EQ(Count(doc.text, u"--quiet"), 1u);
    EXPECT_EQ(Count(doc.text, u"--quiet="), 0u);
    EXPECT_EQ(Count(doc.text, u"--odd"), 1u);
    EXPECT_EQ(Count(doc.text, u"--token"), 1u);
    EXPECT_EQ(Count(doc.text, u"--token="), 0u);
    EXPECT_EQ(Count(doc.text, u"--log-dir=<path>"), 1u);
    EXPECT_EQ(Count(doc.text, u"--address=<url>"), 1u);
    EXPECT_EQ(Count(doc.text, u"--secret"), 0u);
    // A description's braces and backslashes are text.
    EXPECT_EQ(Count(doc.text, u"The {\\b server} to register at."), 1u);
    const auto usage = FormatOf(doc, u"--log-dir");
    EXPECT_TRUE(usage.bold && usage.italic);
    EXPECT_EQ(usage.halfPoints, 22);
    // The groups keep the processor's order: general, registration, then
    // the undescribed one.
    EXPECT_LT(doc.text.find(u"--quiet"), doc.text.find(u"Registration"));
    EXPECT_LT(doc.text.find(u"--token"), doc.text.find(u"--odd"));
    // The headings are centred paragraphs with 10 points after them and
    // lines of 1.15 (the issues below theirs share its paragraph); the
    // options and their descriptions are plain paragraphs.
    winsys::rtf::ParagraphFormat heading{winsys::rtf::Alignment::Centre};
    heading.spaceAfter = 200;
    heading.lineSpacing = 276;
    heading.lineMultiple = true;
    for (const char16_t* text : {u"Issues with command-line parameters", u"- Unknown option",
                                 u"General options", u"Registration"})
        EXPECT_EQ(ParagraphOf(doc, text), heading) << std::string(text, text + 8);
    for (const char16_t* text : {u"--quiet", u"--log-dir=<path>", u"The {\\b server}"})
        EXPECT_EQ(ParagraphOf(doc, text), winsys::rtf::ParagraphFormat{})
            << std::string(text, text + 8);

    PageHelp* page = nullptr;
    PageDialog dialog(
        X(512), Y(512), [&](hosted_test::HostedDialog& d) { page = new PageHelp(&d); },
        {[&](hosted_test::HostedDialog& d) {
            page->Show();
            page->SetHelp(options, issues);
            static_cast<PageDialog&>(d).SnapshotPage("help");
            // The text box lies inside the page, its right edge at the page's.
            WTLWidgets::RichEditWidget* help = page->GetHelpText();
            EXPECT_EQ(help->GetX(), page->GetX() + X(24));
            EXPECT_EQ(help->GetX() + help->GetWidth(), page->GetX() + page->GetWidth());
            // The first heading's black ink stands in the middle of the
            // text box, give or take the scroll bar's strip at its right.
            const winsys::testing::Pixels box =
                winsys::testing::CaptureWindow(page->GetHelpText()->GetControlWindow());
            const int text = box.width - GetSystemMetrics(SM_CXVSCROLL);
            int left = text, right = -1;
            for (int y = 0; y < std::min(Y(20), box.height); ++y)
                for (int x = 0; x < text; ++x) {
                    const std::uint32_t p = box.At(x, y);
                    if ((p >> 16 & 0xFF) < 100 && (p >> 8 & 0xFF) < 100 && (p & 0xFF) < 100) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            ASSERT_GE(right, 0) << "no heading at the top";
            EXPECT_GT(left, X(40));
            EXPECT_NEAR(left, text - 1 - right, X(24));
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
    EXPECT_FALSE(page->ConfirmsClose());
}

TEST_F(Pages, TheHelpWithoutIssuesStartsWithTheFirstGroupAndPrintsAHeadingPerRun) {
    // Runs of one group split by another each get their heading.
    const std::vector<OptionDescriptor> options = {
        Option("a", "one", u"Group one", u"", u"A."), Option("b", "one", u"Group one", u"", u"B."),
        Option("c", "two", u"Group two", u"", u"C."), Option("d", "one", u"Group one", u"", u"D."),
        Option("e", "", u"", u"<x>", u"E.")};
    const winsys::rtf::Document doc = Read(TolvInstaller::BuildHelpDocument(options, {}));
    EXPECT_EQ(Count(doc.text, u"Issues with"), 0u);
    std::u16string text = doc.text;
    while (!text.empty() && (text[0] == u'\r' || text[0] == u'\v')) text.erase(0, 1);
    EXPECT_EQ(text.rfind(u"Group one", 0), 0u) << std::string(text.begin(), text.end());
    EXPECT_EQ(Count(doc.text, u"Group one"), 2u);
    EXPECT_EQ(Count(doc.text, u"Group two"), 1u);
    EXPECT_EQ(Count(doc.text, u"--e=<x>"), 1u);
    for (const char16_t* name : {u"--a", u"--b", u"--c", u"--d"})
        EXPECT_EQ(Count(doc.text, name), 1u);
}

}  // namespace
