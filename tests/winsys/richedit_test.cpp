// The "RichEdit20W" control: streaming in, its EM_ messages, scrolling,
// links and EN_LINK, painting; and the window scroll-bar calls.
#include "controls/richedit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "controls/richedit_layout.h"
#include "gdi/fonts.h"
#include "text/text_internal.h"
#include "winsys/richedit.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

using winsys::rtf::Document;

const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 "
    "Calibri;}}\n{\\colortbl ;\\red255\\green0\\blue0;}\n{\\*\\generator Riched20 "
    "10.0.19041}\\viewkind4\\uc1 \n";

struct Notification {
    UINT message;
    UINT code;
    ENLINK link;
};
std::vector<Notification>* g_notes = nullptr;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_notes && msg == WM_NOTIFY) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
        Notification n{msg, hdr->code, {}};
        if (hdr->code == EN_LINK) n.link = *reinterpret_cast<const ENLINK*>(lp);
        g_notes->push_back(n);
        return 0;
    }
    if (g_notes && msg == WM_COMMAND) g_notes->push_back({msg, HIWORD(wp), {}});
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Hands out a string in pieces of at most `chunk` bytes, counting requests.
struct Source {
    std::string bytes;
    std::size_t chunk = 7;
    std::size_t at = 0;
    int requests = 0;
    LONG smallestRequest = 1 << 30;
    DWORD failAfter = 0;  // answer this code once the bytes are out
};
DWORD CALLBACK Feed(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* pcb) {
    auto* s = reinterpret_cast<Source*>(cookie);
    ++s->requests;
    s->smallestRequest = std::min(s->smallestRequest, cb);
    const std::size_t n =
        std::min({s->chunk, static_cast<std::size_t>(cb), s->bytes.size() - s->at});
    if (n == 0 && s->failAfter) return s->failAfter;
    std::copy_n(s->bytes.data() + s->at, n, buf);
    s->at += n;
    *pcb = static_cast<LONG>(n);
    return 0;
}

class RichEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_notes = &notes_;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = u"RichEditTestParent";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        top_ = CreateWindowExW(0, u"RichEditTestParent", u"top", WS_POPUP | WS_VISIBLE, 0, 0, 500,
                               400, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(top_, nullptr);
        box_ = CreateWindowExW(
            0, RICHEDIT_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE, 20, 30,
            300, 100, top_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(7)), nullptr, nullptr);
        ASSERT_NE(box_, nullptr);
        Pump();
        notes_.clear();
    }
    void TearDown() override {
        DestroyWindow(top_);
        Pump();
        UnregisterClassW(u"RichEditTestParent", nullptr);
        g_notes = nullptr;
    }
    LRESULT Stream(Source& s, WPARAM format, EDITSTREAM* es = nullptr) {
        EDITSTREAM local{};
        EDITSTREAM& e = es ? *es : local;
        e.dwCookie = reinterpret_cast<DWORD_PTR>(&s);
        e.pfnCallback = Feed;
        return SendMessageW(box_, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&e));
    }
    LRESULT StreamRtf(const std::string& body) {
        Source s{kHeader + body + "\n}"};
        return Stream(s, SF_RTF);
    }
    std::u16string Range(LONG cpMin, LONG cpMax) {
        std::vector<char16_t> buf(512, u'#');
        TEXTRANGEW tr{{cpMin, cpMax}, buf.data()};
        const LRESULT n = SendMessageW(box_, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr));
        EXPECT_EQ(buf[static_cast<std::size_t>(n)], 0);
        return std::u16string(buf.data(), static_cast<std::size_t>(n));
    }
    std::u16string WindowText() {
        char16_t buf[512];
        const int n = GetWindowTextW(box_, buf, 512);
        return std::u16string(buf, static_cast<std::size_t>(n));
    }
    int ScrollY() {
        POINT p{-1, -1};
        SendMessageW(box_, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&p));
        EXPECT_EQ(p.x, 0);
        return static_cast<int>(p.y);
    }
    std::vector<Notification> Links() const {
        std::vector<Notification> out;
        for (const Notification& n : notes_)
            if (n.message == WM_NOTIFY && n.code == EN_LINK) out.push_back(n);
        return out;
    }
    // The middle of a character's box, in screen coordinates.
    POINT ScreenPointOf(std::size_t index) {
        RECT r{};
        EXPECT_TRUE(winsys::richedit::RichEditCharRect(box_, index, &r));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(box_, &p);
        return p;
    }

    std::vector<Notification> notes_;
    HWND top_ = nullptr;
    HWND box_ = nullptr;
};

TEST_F(RichEditTest, StreamsRtfInSevenByteChunksAsTheSameTextAndRuns) {
    const std::string rtf = kHeader +
                            "\\pard\\f0\\fs20 Plain \\f0\\fs20\\b1 bold\\b0\\f0\\fs20\\cf1  "
                            "red\\cf0\\f0\\fs20  \\uc1\\u1046*\\par end\n}";
    Source s{rtf};
    EXPECT_EQ(Stream(s, SF_RTF), 20);
    // The control asked until the source ran dry, each time for more than
    // the source gives.
    EXPECT_EQ(s.requests, static_cast<int>((rtf.size() + 6) / 7) + 1);
    EXPECT_GT(s.smallestRequest, 7);

    EXPECT_EQ(Range(0, -1), u"Plain bold red \u0416\rend");
    EXPECT_EQ(WindowText(), u"Plain bold red \u0416\r\nend");
    Document doc;
    ASSERT_TRUE(winsys::richedit::RichEditDocument(box_, &doc));
    const Document whole = winsys::rtf::ReadRtf(rtf);
    EXPECT_EQ(doc.text, whole.text);
    EXPECT_EQ(doc.runs, whole.runs);
    ASSERT_EQ(doc.runs.size(), 4u);
    EXPECT_TRUE(doc.runs[1].format.bold);
    EXPECT_EQ(doc.text.substr(doc.runs[1].start, doc.runs[1].length), u"bold");
    EXPECT_EQ(doc.runs[2].format.color, 0xFF0000u);
    EXPECT_EQ(doc.text.substr(doc.runs[2].start, doc.runs[2].length), u" red");
    EXPECT_EQ(doc.runs[3].format.halfPoints, 20);
}

TEST_F(RichEditTest, StreamFormatsErrorsAndLimit) {
    struct Case {
        const char* name;
        std::string bytes;
        WPARAM format;
        DWORD failAfter;
        std::u16string text;
    };
    const std::string utf16{"\x16\x04\x0d\x00\x0a\x00z\x00", 8};
    const Case cases[] = {
        {"not RTF under SF_RTF", "plain\r\nline", SF_RTF, 0, u"plain\rline"},
        {"SF_TEXT keeps RTF's characters", "{\\rtf1 \\b x}", SF_TEXT, 0, u"{\\rtf1 \\b x}"},
        {"SF_TEXT in code page 1252", "\x80 caf\xe9", SF_TEXT, 0, u"\u20ac caf\u00e9"},
        {"SF_TEXT | SF_UNICODE", utf16, SF_TEXT | SF_UNICODE, 0, u"\u0416\rz"},
        {"callback error keeps what came", "{\\rtf1 abc", SF_RTF, 5, u"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source s{c.bytes};
        s.failAfter = c.failAfter;
        EDITSTREAM es{};
        es.dwError = 99;
        EXPECT_EQ(Stream(s, c.format, &es), static_cast<LRESULT>(c.text.size()));
        EXPECT_EQ(es.dwError, c.failAfter);
        EXPECT_EQ(Range(0, -1), c.text);
    }
    // The text is cut to the limit; 0 stands for 65,536.
    EXPECT_EQ(SendMessageW(box_, EM_GETLIMITTEXT, 0, 0), 32767);
    SendMessageW(box_, EM_EXLIMITTEXT, 0, 4);
    EXPECT_EQ(StreamRtf("\\b ab\\b0 cdef"), 4);
    EXPECT_EQ(Range(0, -1), u"abcd");
    Document doc;
    ASSERT_TRUE(winsys::richedit::RichEditDocument(box_, &doc));
    ASSERT_EQ(doc.runs.size(), 2u);
    EXPECT_EQ(doc.runs[1].length, 2u);
    SendMessageW(box_, EM_EXLIMITTEXT, 0, 0);
    EXPECT_EQ(SendMessageW(box_, EM_GETLIMITTEXT, 0, 0), 65536);
    // Nothing to read from.
    EXPECT_EQ(SendMessageW(box_, EM_STREAMIN, SF_RTF, 0), 0);
}

TEST_F(RichEditTest, SettingsAnswerTheirPreviousValues) {
    EXPECT_EQ(SendMessageW(box_, EM_SETEVENTMASK, 0, ENM_SCROLL), 0);
    EXPECT_EQ(SendMessageW(box_, EM_SETEVENTMASK, 0,
                           SendMessageW(box_, EM_GETEVENTMASK, 0, 0) | 0x0400040C),
              static_cast<LRESULT>(ENM_SCROLL));
    EXPECT_EQ(SendMessageW(box_, EM_GETEVENTMASK, 0, 0), 0x0400040C);
    EXPECT_EQ(SendMessageW(box_, EM_SETWORDWRAPMODE, WBF_WORDWRAP | WBF_WORDBREAK, 0), 0);
    EXPECT_EQ(SendMessageW(box_, EM_GETWORDWRAPMODE, 0, 0), 0x30);
    EXPECT_EQ(SendMessageW(box_, EM_SETBKGNDCOLOR, 0, RGB(1, 2, 3)),
              static_cast<LRESULT>(RGB(255, 255, 255)));
    EXPECT_EQ(SendMessageW(box_, EM_SETBKGNDCOLOR, 1, 0), static_cast<LRESULT>(RGB(1, 2, 3)));
    EXPECT_EQ(SendMessageW(box_, EM_SETREADONLY, TRUE, 0), TRUE);
    EXPECT_EQ(SendMessageW(box_, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL,
              static_cast<LRESULT>(DLGC_HASSETSEL));
}

TEST_F(RichEditTest, TextRangesAndSelection) {
    SetWindowTextW(box_, u"0123456789");
    struct Case {
        LONG cpMin, cpMax;
        std::u16string text;
    };
    const Case ranges[] = {{0, -1, u"0123456789"}, {2, 5, u"234"},  {5, 2, u""},
                           {8, 100, u"89"},        {100, 200, u""}, {-1, 3, u""}};
    for (const Case& c : ranges) {
        SCOPED_TRACE(testing::Message() << c.cpMin << ".." << c.cpMax);
        EXPECT_EQ(Range(c.cpMin, c.cpMax), c.text);
    }
    const Case selections[] = {
        {0, -1, u"0..10"}, {3, 6, u"3..6"}, {7, 2, u"2..2"}, {4, 50, u"4..10"}, {-1, 0, u"10..10"}};
    for (const Case& c : selections) {
        CHARRANGE set{c.cpMin, c.cpMax}, got{-5, -5};
        SendMessageW(box_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&set));
        SendMessageW(box_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
        std::string shown = std::to_string(got.cpMin) + ".." + std::to_string(got.cpMax);
        EXPECT_EQ(std::u16string(shown.begin(), shown.end()), c.text);
    }
    SendMessageW(box_, EM_SETSEL, 1, 4);
    DWORD start = 0, end = 0;
    EXPECT_EQ(SendMessageW(box_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                           reinterpret_cast<LPARAM>(&end)),
              static_cast<LRESULT>(1 | 4 << 16));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 4u);
    // RTF through WM_SETTEXT is read as RTF.
    SetWindowTextW(box_, u"{\\rtf1 a\\par b}");
    EXPECT_EQ(Range(0, -1), u"a\rb");
}

TEST_F(RichEditTest, ScrollsWithinTheTextAndReportsTheRange) {
    std::string body;
    for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + "\\par ";
    SendMessageW(box_, EM_SETEVENTMASK, 0, ENM_SCROLL);
    SendMessageW(box_, EM_SETREADONLY, TRUE, 0);
    StreamRtf("\\f0\\fs20 " + body);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(box_, SB_VERT, &si));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_GT(si.nMax, 40 * 10);  // forty lines of 10 points
    EXPECT_EQ(si.nPage, 100u);
    EXPECT_EQ(si.nPos, 0);
    const int max = si.nMax - 100;

    struct Step {
        const char* name;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    const LRESULT lines = SendMessageW(box_, EM_GETLINECOUNT, 0, 0);
    EXPECT_EQ(lines, 41);
    const Step steps[] = {
        {"three lines", EM_LINESCROLL, 0, 3},
        {"line down", WM_VSCROLL, SB_LINEDOWN, 0},
        {"wheel towards the user", WM_MOUSEWHEEL, static_cast<WPARAM>(-120) << 16, 0},
        {"line up", WM_VSCROLL, SB_LINEUP, 0},
        {"down key", WM_KEYDOWN, VK_DOWN, 0},
    };
    int expectedLine = 0;
    const int moves[] = {3, 1, 3, -1, 1};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        SendMessageW(box_, steps[i].msg, steps[i].wParam, steps[i].lParam);
        expectedLine += moves[i];
        EXPECT_EQ(SendMessageW(box_, EM_GETFIRSTVISIBLELINE, 0, 0), expectedLine);
        EXPECT_EQ(GetScrollPos(box_, SB_VERT), ScrollY());
    }
    const int before = ScrollY();
    SendMessageW(box_, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(ScrollY(), before + 100);

    // Never past the end or above the top.
    POINT far{0, 100000};
    SendMessageW(box_, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&far));
    EXPECT_EQ(ScrollY(), max);
    SendMessageW(box_, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(ScrollY(), 0);
    SendMessageW(box_, WM_MOUSEWHEEL, 120 << 16, 0);
    EXPECT_EQ(ScrollY(), 0);
    SendMessageW(box_, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(ScrollY(), max);
    EXPECT_EQ(GetScrollPos(box_, SB_VERT), max);
    SendMessageW(box_, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 50), 0);
    EXPECT_EQ(ScrollY(), 50);
    // Every move sent EN_VSCROLL; the moves that changed nothing did not.
    const auto scrolls = std::count_if(notes_.begin(), notes_.end(), [](const Notification& n) {
        return n.message == WM_COMMAND && n.code == 0x0602;
    });
    EXPECT_EQ(scrolls, 10);

    // A narrower box wraps into more lines; a new text starts at the top.
    MoveWindow(box_, 20, 30, 20, 100, FALSE);
    EXPECT_GT(SendMessageW(box_, EM_GETLINECOUNT, 0, 0), lines);
    MoveWindow(box_, 20, 30, 300, 100, FALSE);
    StreamRtf("short");
    EXPECT_EQ(ScrollY(), 0);
    EXPECT_EQ(SendMessageW(box_, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(RichEditTest, TallTextGivesWayToTheScrollBar) {
    std::string words;
    for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
    const int bar = GetSystemMetrics(SM_CXVSCROLL);
    struct Case {
        const char* name;
        std::string body;
        bool tall;
    };
    const Case cases[] = {{"fits", words, false},
                          {"scrolls", words + "\\par " + words + "\\par " + words, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRtf("\\f0\\fs20 " + c.body);
        Document doc;
        ASSERT_TRUE(winsys::richedit::RichEditDocument(box_, &doc));
        LONG right = 0;
        for (std::size_t i = 0; i < doc.text.size(); ++i) {
            RECT r{};
            ASSERT_TRUE(winsys::richedit::RichEditCharRect(box_, i, &r));
            if (doc.text[i] != u' ' && doc.text[i] != u'\r') right = std::max(right, r.right);
        }
        EXPECT_LE(right, c.tall ? 300 - bar : 300);
        if (!c.tall) {
            EXPECT_GT(right, 300 - bar);
        }
    }
}

TEST(RichEditUrls, FindsAddressesWithoutTrailingPunctuation) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> urls;
    };
    const Case cases[] = {
        {u"see https://example.com/a?b=c.", {u"https://example.com/a?b=c"}},
        {u"(www.example.org) and mailto:x@y.z!", {u"www.example.org", u"mailto:x@y.z"}},
        {u"HTTP://UPPER.case, ftp://f/x;", {u"HTTP://UPPER.case", u"ftp://f/x"}},
        {u"nohttp://x http:// www.", {}},
        {u"a\rhttp://x\vhttp://y", {u"http://x", u"http://y"}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> got;
        for (const winsys::richedit::TextRange& r : winsys::richedit::FindUrls(c.text))
            got.push_back(c.text.substr(r.start, r.end - r.start));
        EXPECT_EQ(got, c.urls);
    }
}

TEST_F(RichEditTest, ClickOnALinkSendsEnLinkToTheParent) {
    SendMessageW(box_, EM_AUTOURLDETECT, TRUE, 0);
    SendMessageW(box_, EM_SETEVENTMASK, 0, 0x0400040C);
    StreamRtf("\\f0\\fs20 Read http://example.com/help first.");
    const std::size_t inLink = 10, outside = 2;

    winsys::testing::Click(ScreenPointOf(inLink));
    Pump();
    std::vector<Notification> links = Links();
    std::vector<UINT> messages;
    for (const Notification& n : links) messages.push_back(n.link.msg);
    // The move over the link, the press and the release.
    EXPECT_EQ(messages, (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
    ASSERT_FALSE(links.empty());
    const ENLINK& down = links[1].link;
    EXPECT_EQ(down.nmhdr.hwndFrom, box_);
    EXPECT_EQ(down.nmhdr.idFrom, 7u);
    EXPECT_EQ(down.wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
    RECT r{};
    winsys::richedit::RichEditCharRect(box_, inLink, &r);
    EXPECT_GE(GET_X_LPARAM(down.lParam), r.left);
    EXPECT_LT(GET_X_LPARAM(down.lParam), r.right);
    EXPECT_EQ(Range(down.chrg.cpMin, down.chrg.cpMax), u"http://example.com/help");

    // Plain text sends nothing; neither does a link without ENM_LINK.
    notes_.clear();
    winsys::testing::Click(ScreenPointOf(outside));
    Pump();
    EXPECT_TRUE(Links().empty());
    SendMessageW(box_, EM_SETEVENTMASK, 0, 0);
    winsys::testing::Click(ScreenPointOf(inLink));
    Pump();
    EXPECT_TRUE(Links().empty());
}

TEST_F(RichEditTest, LinksMoveWithTheScroll) {
    SendMessageW(box_, EM_AUTOURLDETECT, TRUE, 0);
    SendMessageW(box_, EM_SETEVENTMASK, 0, ENM_LINK);
    std::string body;
    for (int i = 0; i < 20; ++i) body += "x\\par ";
    StreamRtf("\\f0\\fs20 " + body + "www.example.org");
    const std::size_t link = 40 + 3;
    SendMessageW(box_, WM_VSCROLL, SB_BOTTOM, 0);
    RECT r{};
    ASSERT_TRUE(winsys::richedit::RichEditCharRect(box_, link, &r));
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.bottom, 100);
    winsys::testing::Click(ScreenPointOf(link));
    Pump();
    ASSERT_EQ(Links().size(), 3u);
    EXPECT_EQ(Range(Links()[1].link.chrg.cpMin, Links()[1].link.chrg.cpMax), u"www.example.org");
}

// Pixels of a cairo ARGB32 surface.
// Every character's box and the layout's height and lines, asked in the
// order `indices` gives.
struct Geometry {
    std::vector<RECT> boxes;
    int height = 0;
    int lines = 0;
};
bool SameBoxes(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RECT& x, const RECT& y) {
        return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
    });
}
Geometry Measure(HWND box, std::size_t size, bool bottomFirst) {
    Geometry g;
    g.boxes.resize(size);
    for (std::size_t k = 0; k < size; ++k) {
        const std::size_t i = bottomFirst ? size - 1 - k : k;
        EXPECT_TRUE(winsys::richedit::RichEditCharRect(box, i, &g.boxes[i]));
    }
    int lo = 0;
    EXPECT_TRUE(GetScrollRange(box, SB_VERT, &lo, &g.height));
    g.lines = static_cast<int>(SendMessageW(box, EM_GETLINECOUNT, 0, 0));
    return g;
}

TEST_F(RichEditTest, ALongTextStreamedInPiecesLaysOutAsInOnePiece) {
    // Paragraphs of mixed scripts and sizes, empty ones, bold and colour.
    std::string body = "\\f0\\fs20 ";
    for (int i = 0; i < 60; ++i) {
        if (i % 5 == 0) body += "\\b1 ";
        body += "line " + std::to_string(i) + " \\u1046*\\u1078* ";
        if (i % 5 == 0) body += "\\b0 ";
        if (i % 7 == 0) body += "\\cf1\\fs32 big\\cf0\\fs20 ";
        if (i % 9 == 0) body += "word word word word word word word word word word word word ";
        body += i % 11 == 0 ? "\\par\\par " : "\\par ";
    }
    const std::string rtf = kHeader + body + "end\n}";
    Source whole{rtf};
    whole.chunk = rtf.size();
    Stream(whole, SF_RTF);
    Document first;
    ASSERT_TRUE(winsys::richedit::RichEditDocument(box_, &first));
    ASSERT_GT(first.text.size(), 1000u);
    const Geometry topDown = Measure(box_, first.text.size(), false);
    EXPECT_GT(topDown.lines, 60);

    // One byte a time, the box measured from the bottom up, and again with
    // the first screen painted before anything else is asked.
    Source bytes{rtf};
    bytes.chunk = 1;
    Stream(bytes, SF_RTF);
    Document second;
    ASSERT_TRUE(winsys::richedit::RichEditDocument(box_, &second));
    EXPECT_EQ(second.text, first.text);
    EXPECT_EQ(second.runs, first.runs);
    const Geometry bottomUp = Measure(box_, second.text.size(), true);
    EXPECT_EQ(bottomUp.height, topDown.height);
    EXPECT_EQ(bottomUp.lines, topDown.lines);
    EXPECT_TRUE(SameBoxes(bottomUp.boxes, topDown.boxes));

    Source again{rtf};
    Stream(again, SF_RTF);
    Pump();
    int lo = 0, hi = 0;
    ASSERT_TRUE(GetScrollRange(box_, SB_VERT, &lo, &hi));
    EXPECT_EQ(hi, topDown.height);
    // The end of the range is the bottom of the last line.
    SendMessageW(box_, WM_VSCROLL, SB_BOTTOM, 0);
    RECT last{};
    ASSERT_TRUE(winsys::richedit::RichEditCharRect(box_, first.text.size() - 1, &last));
    EXPECT_EQ(ScrollY(), hi - 100);
    EXPECT_LE(last.bottom, 100);
    EXPECT_GE(last.bottom, 100 - 2);
}

TEST(RichEditLayout, SplitsParagraphsAtEachKindOfMark) {
    struct Case {
        const char16_t* text;
        std::vector<std::size_t> spans;  // start, end, mark end of each
    };
    const Case cases[] = {
        {u"", {0, 0, 0}},
        {u"ab", {0, 2, 2}},
        {u"a\r", {0, 1, 2, 2, 2, 2}},
        {u"a\r\nb", {0, 1, 3, 3, 4, 4}},
        {u"a\n\rb", {0, 1, 2, 2, 2, 3, 3, 4, 4}},
        {u"\r\r", {0, 0, 1, 1, 1, 2, 2, 2, 2}},
        {u"a\u2029b\vc", {0, 1, 2, 2, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsys::Utf16ToUtf8(c.text));
        std::vector<std::size_t> got;
        for (const auto& span : winsys::richedit::SplitParagraphs(c.text)) {
            got.push_back(span.start);
            got.push_back(span.end);
            got.push_back(span.markEnd);
        }
        EXPECT_EQ(got, c.spans);
    }
}

// Line tops, height and character boxes of a document laid out as one
// pango layout of the whole text, as a reference for the stacked
// paragraphs.
struct Reference {
    std::vector<int> lineTops;
    int height = 0;
    std::vector<RECT> boxes;
};
Reference OneLayout(const Document& doc, int width) {
    std::vector<int> byteOf;
    std::string utf8;
    for (std::size_t i = 0; i < doc.text.size(); ++i) {
        byteOf.push_back(static_cast<int>(utf8.size()));
        utf8 += winsys::Utf16ToUtf8(std::u16string_view(doc.text).substr(i, 1));
    }
    byteOf.push_back(static_cast<int>(utf8.size()));
    PangoContext* context = winsys::richedit::CreateRichEditPangoContext(96);
    PangoLayout* layout = pango_layout_new(context);
    g_object_unref(context);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    PangoAttrList* list = pango_attr_list_new();
    for (const winsys::rtf::Run& run : doc.runs) {
        const std::string family = winsys::gdi::FamilyForFace(
            run.format.font.empty() ? std::u16string(winsys::richedit::kDefaultFace)
                                    : run.format.font);
        for (PangoAttribute* attr :
             {pango_attr_family_new(family.c_str()),
              pango_attr_size_new(run.format.halfPoints * PANGO_SCALE / 2),
              pango_attr_weight_new(run.format.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL)}) {
            attr->start_index = static_cast<guint>(byteOf[run.start]);
            attr->end_index = static_cast<guint>(byteOf[run.start + run.length]);
            pango_attr_list_insert(list, attr);
        }
    }
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
    Reference r;
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    r.height = logical.y + logical.height;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoRectangle line;
        pango_layout_iter_get_line_extents(it, nullptr, &line);
        r.lineTops.push_back(PANGO_PIXELS_FLOOR(line.y));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    for (std::size_t i = 0; i < doc.text.size(); ++i) {
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, byteOf[i], &pos);
        const int x1 = std::min(pos.x, pos.x + pos.width), x2 = std::max(pos.x, pos.x + pos.width);
        r.boxes.push_back(RECT{PANGO_PIXELS_FLOOR(x1), PANGO_PIXELS_FLOOR(pos.y),
                               PANGO_PIXELS_CEIL(x2), PANGO_PIXELS_CEIL(pos.y + pos.height)});
    }
    g_object_unref(layout);
    return r;
}

TEST(RichEditLayout, StackedParagraphsMatchOneLayoutOfTheWholeText) {
    // Empty paragraphs (their height from their mark's font), a mark at the
    // end, big and bold runs, scripts that take other fonts, \r\n and \n.
    const std::string body =
        "\\f0\\fs20 first\\par \\fs36 big \\fs20\\b1 bold\\b0\\par\\par "
        "\\u1046*\\u1078* second \\u49436?\\u48260?\\par \\fs40\\par\\fs20 "
        "a long line of words that wraps at the width of the box more than once\\par last\\par ";
    const Document fromRtf = winsys::rtf::ReadRtf(kHeader + body + "\n}");
    const Document plain = winsys::rtf::PlainDocument(u"one\r\ntwo\n\nthree\r");
    // Paragraphs with no letter of either direction: before the first
    // letter they go the way of the text's first letter, after it the way
    // of the paragraph before them.
    const Document mixed = winsys::rtf::PlainDocument(
        u"123\r\u05E9\u05DC\u05D5\u05DD 12\r456\rabc\r789\r\u05D0\u05D1\r");
    for (const Document* doc : {&fromRtf, &plain, &mixed}) {
        SCOPED_TRACE(winsys::Utf16ToUtf8(doc->text));
        const Reference want = OneLayout(*doc, 150);
        PangoContext* context = winsys::richedit::CreateRichEditPangoContext(96);
        winsys::richedit::Layout got(context, *doc, {}, 150);
        g_object_unref(context);
        // Asked from the bottom up, so that the last paragraphs are reached
        // first. The mark of an empty paragraph is left out: there the
        // whole text's layout gives a box below the line's top, the
        // paragraph's own the line's box.
        for (std::size_t i = doc->text.size(); i-- > 0;) {
            RECT r{};
            ASSERT_TRUE(got.CharRect(i, &r));
            const bool mark = doc->text[i] == u'\r' || doc->text[i] == u'\n';
            if (mark && i > 0 && (doc->text[i - 1] == u'\r' || doc->text[i - 1] == u'\n')) continue;
            if (!mark && doc->text[i] != u' ') {
                EXPECT_EQ(got.CharAt((r.left + r.right) / 2, (r.top + r.bottom) / 2),
                          static_cast<long>(i));
            }
            const RECT& w = want.boxes[i];
            EXPECT_TRUE(r.left == w.left && r.top == w.top && r.right == w.right &&
                        r.bottom == w.bottom)
                << i << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom
                << " against " << w.left << "," << w.top << "," << w.right << "," << w.bottom;
        }
        EXPECT_EQ(got.Height(), want.height);
        ASSERT_EQ(got.LineCount(), static_cast<int>(want.lineTops.size()));
        for (int i = 0; i < got.LineCount(); ++i)
            EXPECT_EQ(got.LineTop(i), want.lineTops[static_cast<std::size_t>(i)]) << i;
        // Below the last line there is no character.
        EXPECT_EQ(got.CharAt(2, got.Height() + 1), -1);
    }
}

struct Surface {
    cairo_surface_t* surface;
    cairo_t* cr;
    Surface(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
          cr(cairo_create(surface)) {}
    ~Surface() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    std::uint32_t At(int x, int y) {
        cairo_surface_flush(surface);
        const auto* row =
            cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }
    // How many pixels of a rectangle pass a test.
    template <typename F>
    int Count(const RECT& r, F&& f) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += f(At(x, y)) ? 1 : 0;
        return n;
    }
};

int Red(std::uint32_t p) {
    return p >> 16 & 0xFF;
}
int Green(std::uint32_t p) {
    return p >> 8 & 0xFF;
}
int Blue(std::uint32_t p) {
    return p & 0xFF;
}

RECT Span(HWND box, std::size_t first, std::size_t last) {
    RECT a{}, b{};
    winsys::richedit::RichEditCharRect(box, first, &a);
    winsys::richedit::RichEditCharRect(box, last, &b);
    return RECT{a.left, a.top, b.right, b.bottom};
}

// A laid-out document of `body` (after the header) at 96 DPI.
std::unique_ptr<winsys::richedit::Layout> LayOut(const std::string& body, int width) {
    const Document doc = winsys::rtf::ReadRtf(kHeader + body + "\n}");
    PangoContext* context = winsys::richedit::CreateRichEditPangoContext(96);
    auto layout = std::make_unique<winsys::richedit::Layout>(
        context, doc, std::vector<winsys::richedit::TextRange>{}, width);
    g_object_unref(context);
    return layout;
}

TEST(RichEditLayout, ACentredParagraphHasEqualRoomOnEitherSide) {
    // A centred heading of two lines (a line break), then a left one.
    const auto layout = LayOut("\\pard\\qc\\fs36 Heading\\line\\fs22 below\\par\\pard left", 300);
    for (const auto& [first, last] : {std::pair<std::size_t, std::size_t>{0, 6}, {8, 12}}) {
        SCOPED_TRACE(first);
        RECT a{}, b{};
        ASSERT_TRUE(layout->CharRect(first, &a));
        ASSERT_TRUE(layout->CharRect(last, &b));
        EXPECT_GT(a.left, 40);
        EXPECT_NEAR(a.left, 300 - b.right, 2);
    }
    RECT left{};
    ASSERT_TRUE(layout->CharRect(14, &left));
    EXPECT_LE(left.left, 1);
}

// Paragraph spacing, indents, alignment and line spacing, measured in the
// laid-out text at 96 DPI (15 twips a pixel); each case against the same
// text without the formatting.
TEST(RichEditLayout, ParagraphFormattingMovesAndShapesTheLines) {
    const int width = 300;
    auto rect = [](const winsys::richedit::Layout& layout, std::size_t i) {
        RECT r{};
        EXPECT_TRUE(layout.CharRect(i, &r));
        return r;
    };
    // Space after the first paragraph and before the second: 200 and 300
    // twips push the second paragraph down 13 and 20 pixels.
    const auto plain = LayOut("a\\par b", width);
    const auto after = LayOut("\\sa200 a\\par\\pard b", width);
    const auto before = LayOut("a\\par\\sb300 b", width);
    EXPECT_NEAR(rect(*after, 2).top - rect(*plain, 2).top, 13.3, 1);
    EXPECT_NEAR(rect(*before, 2).top - rect(*plain, 2).top, 20, 1);
    EXPECT_EQ(rect(*before, 0).top, rect(*plain, 0).top);
    // The space after the last paragraph counts in the height.
    EXPECT_NEAR(LayOut("\\sa300 a", width)->Height() - LayOut("a", width)->Height(), 20, 1);

    // A wrapped paragraph: a left indent of 48 pixels, a first line 24 in
    // from it or hanging 24 out of it, a right indent of 96 pixels.
    const std::string words =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    const auto wrapped = LayOut(words, width);
    // The first character of a layout's second line.
    auto secondLine = [&](const winsys::richedit::Layout& layout) {
        for (std::size_t i = 1; i < words.size(); ++i)
            if (rect(layout, i).top > rect(layout, 0).top) return i;
        return std::size_t{0};
    };
    for (const auto& [rtf, first, rest] : {std::tuple<std::string, int, int>{"\\li720 ", 48, 48},
                                           {"\\li720\\fi360 ", 72, 48},
                                           {"\\li720\\fi-360 ", 24, 48}}) {
        SCOPED_TRACE(rtf);
        const auto indented = LayOut(rtf + words, width);
        EXPECT_NEAR(rect(*indented, 0).left, first, 1);
        const std::size_t lineStart = secondLine(*indented);
        ASSERT_GT(lineStart, 0u);
        EXPECT_NEAR(rect(*indented, lineStart).left, rest, 1);
    }
    const auto narrowed = LayOut("\\ri1440 " + words, width);
    for (std::size_t i = 0; i < words.size(); ++i)
        EXPECT_LE(rect(*narrowed, i).right, width - 96 + 1) << i;
    EXPECT_GT(narrowed->LineCount(), wrapped->LineCount());

    // Right-aligned text ends at the right edge; a justified paragraph's
    // first line does too (it wraps where the plain one does), its last
    // line does not.
    const auto right = LayOut("\\qr short", width);
    EXPECT_NEAR(rect(*right, 4).right, width, 2);
    EXPECT_GT(rect(*right, 0).left, width / 2);
    const auto justified = LayOut("\\qj " + words, width);
    const std::size_t second = secondLine(*wrapped);
    ASSERT_GT(second, 1u);
    EXPECT_EQ(secondLine(*justified), second);
    EXPECT_NEAR(rect(*justified, second - 2).right, width, 2);  // before the space
    EXPECT_LT(rect(*wrapped, second - 2).right, width - 2);
    EXPECT_LT(rect(*justified, words.size() - 1).right, width - 20);

    // Line spacing: 1.15 lines (276 in 240ths), exactly 32 pixels (-480
    // twips), at least 32 pixels (480) for a small font and its own height
    // for a large one.
    auto pitch = [](const winsys::richedit::Layout& layout) {
        return layout.LineTop(1) - layout.LineTop(0);
    };
    const int single = pitch(*wrapped);
    EXPECT_NEAR(pitch(*LayOut("\\sl276\\slmult1 " + words, width)), single * 1.15, 1.5);
    EXPECT_EQ(pitch(*LayOut("\\sl-480\\slmult0 " + words, width)), 32);
    EXPECT_EQ(pitch(*LayOut("\\sl480 " + words, width)), 32);
    const auto large = LayOut("\\fs96 " + words, width);
    EXPECT_EQ(pitch(*LayOut("\\fs96\\sl480 " + words, width)), pitch(*large));
    EXPECT_GT(pitch(*large), 32);
}

// The rich text's face in bold italic is a face of its own: slanted, and
// two hyphens stay two ("--help"), where a thickened upright regular face
// ran them together.
TEST(RichEditLayout, BoldItalicRichTextIsSlantedAndKeepsHyphensApart) {
    const int width = 200, height = 40;
    auto ink = [&](const std::string& body, std::vector<std::vector<bool>>* rows, RECT* hyphens) {
        const auto layout = LayOut(body, width);
        Surface s(width, height);
        layout->Paint(s.cr, width, height, 0, 0xFFFFFF);
        RECT a{}, b{};
        layout->CharRect(0, &a);
        layout->CharRect(1, &b);
        *hyphens = RECT{a.left, a.top, b.right, b.bottom};
        rows->assign(height, std::vector<bool>(width));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) (*rows)[y][x] = Green(s.At(x, y)) < 128;
    };
    std::vector<std::vector<bool>> italic, upright;
    RECT hyphens{}, unused{};
    ink("\\f0\\fs22\\b1\\i1 --help\\i0\\b0", &italic, &hyphens);
    ink("\\f0\\fs22\\b1 --help\\b0", &upright, &unused);
    EXPECT_NE(italic, upright);
    // The hyphens' row with the most ink holds two strokes.
    int best = -1, most = 0;
    for (int y = hyphens.top; y < hyphens.bottom; ++y) {
        const int n = static_cast<int>(
            std::count(italic[y].begin() + hyphens.left, italic[y].begin() + hyphens.right, true));
        if (n > most) most = n, best = y;
    }
    ASSERT_GE(best, 0);
    int strokes = 0;
    for (int x = hyphens.left; x < hyphens.right; ++x)
        if (italic[best][x] && (x == hyphens.left || !italic[best][x - 1])) ++strokes;
    EXPECT_EQ(strokes, 2);
}

// An RTF text in one face at 20 points, laid out by the control at 96 DPI.
std::unique_ptr<winsys::richedit::Layout> InFace(const std::string& face, const std::string& text) {
    const Document doc = winsys::rtf::ReadRtf("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil " + face +
                                              ";}}\\f0\\fs40 " + text + "}");
    PangoContext* context = winsys::richedit::CreateRichEditPangoContext(96);
    auto layout = std::make_unique<winsys::richedit::Layout>(
        context, doc, std::vector<winsys::richedit::TextRange>{}, 200);
    g_object_unref(context);
    return layout;
}

std::vector<std::uint32_t> DrawnInFace(const std::string& face, const std::string& text) {
    Surface s(200, 48);
    InFace(face, text)->Paint(s.cr, 200, 48, 0, 0xFFFFFF);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 200; ++x) pixels.push_back(s.At(x, y));
    return pixels;
}

// Korean, Chinese and Japanese texts in the faces Windows draws them with
// are drawn with CJK faces of the set: the same pixels as that face named
// itself, each character a full-width ideograph one em wide (a box for a
// character the face lacks is narrower), and each face in its own style
// (SimSun's serif against the other two).
TEST(RichEditLayout, CjkTextDrawsInTheCjkFaceItsFontNameStandsFor) {
    struct Case {
        const char* face;
        const char* family;
        const char* text;
        std::size_t length;
    } cases[] = {
        {"Malgun Gothic", "Noto Sans CJK KR", "\\u-10916*\\u-21139*\\u-14924*", 3},
        {"SimSun", "Noto Serif CJK SC", "\\u20013*\\u25991*", 2},
        {"Yu Gothic", "Noto Sans CJK JP", "\\u26085*\\u26412*\\u-30050*", 3},
    };
    const double em = 20 * 96 / 72.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        const auto drawn = DrawnInFace(c.face, c.text);
        EXPECT_EQ(drawn, DrawnInFace(c.family, c.text));
        EXPECT_GT(std::count_if(drawn.begin(), drawn.end(),
                                [](std::uint32_t p) { return Green(p) < 128; }),
                  100);
        const auto layout = InFace(c.face, c.text);
        for (std::size_t i = 0; i < c.length; ++i) {
            RECT r{};
            ASSERT_TRUE(layout->CharRect(i, &r));
            EXPECT_NEAR(r.right - r.left, em, 2.0) << i;
        }
    }
    EXPECT_NE(DrawnInFace("SimSun", cases[0].text), DrawnInFace("Malgun Gothic", cases[0].text));
    EXPECT_NE(DrawnInFace("SimSun", cases[2].text), DrawnInFace("Yu Gothic", cases[2].text));
}

TEST_F(RichEditTest, PaintsRunsLinksAndBackgroundAtTheScrollOffset) {
    SendMessageW(box_, EM_AUTOURLDETECT, TRUE, 0);
    SendMessageW(box_, EM_SETBKGNDCOLOR, 0, RGB(0xF4, 0xF7, 0xFC));
    std::string body = "\\f0\\fs28 black \\cf1 RED\\cf0  www.example.org";
    for (int i = 0; i < 20; ++i) body += "\\par more";
    StreamRtf(body);
    Surface s(300, 100);
    ASSERT_TRUE(winsys::richedit::PaintRichEdit(box_, s.cr));
    // Background where there is no text.
    EXPECT_EQ(s.At(295, 5), 0xFFF4F7FCu);
    auto red = [](std::uint32_t p) { return Red(p) > 150 && Green(p) < 100 && Blue(p) < 100; };
    auto blue = [](std::uint32_t p) { return Blue(p) > Red(p) + 80; };
    auto dark = [](std::uint32_t p) { return Red(p) < 90 && Green(p) < 90 && Blue(p) < 90; };
    const RECT black = Span(box_, 0, 4), redRun = Span(box_, 6, 8), link = Span(box_, 10, 24);
    EXPECT_GT(s.Count(black, dark), 10);
    EXPECT_EQ(s.Count(black, red), 0);
    EXPECT_GT(s.Count(redRun, red), 10);
    EXPECT_GT(s.Count(link, blue), 10);
    // The link's underline: a row of link colour under its characters.
    bool underlined = false;
    for (int y = (link.top + link.bottom) / 2; y < link.bottom + 3 && y < 100; ++y) {
        const RECT row{link.left + 2, y, link.right - 2, y + 1};
        underlined = underlined || s.Count(row, blue) == row.right - row.left;
    }
    EXPECT_TRUE(underlined);

    // Scrolled, the first line is gone from the top.
    SendMessageW(box_, WM_VSCROLL, SB_BOTTOM, 0);
    Surface scrolled(300, 100);
    ASSERT_TRUE(winsys::richedit::PaintRichEdit(box_, scrolled.cr));
    EXPECT_EQ(scrolled.Count(redRun, red), 0);
    const RECT last = Span(box_, 10 + 15 + 20 * 5 - 4, 10 + 15 + 20 * 5 - 1);
    EXPECT_GE(last.top, 0);
    EXPECT_GT(scrolled.Count(last, dark), 5);
    EXPECT_FALSE(winsys::richedit::PaintRichEdit(top_, scrolled.cr));
}

TEST_F(RichEditTest, TheWindowsOwnPaintShowsTheBoxAndFollowsItsScroll) {
    SendMessageW(box_, EM_SETBKGNDCOLOR, 0, RGB(0xF4, 0xF7, 0xFC));
    std::string body = "\\f0\\fs28 black \\cf1 RED\\cf0  text";
    for (int i = 0; i < 20; ++i) body += "\\par more";
    StreamRtf(body);
    Pump();  // the WM_PAINT the change asked for
    auto red = [](std::uint32_t p) { return Red(p) > 150 && Green(p) < 100 && Blue(p) < 100; };
    const RECT redRun = Span(box_, 6, 8);
    auto redIn = [&](const winsys::testing::Pixels& px) {
        int n = 0;
        for (int y = std::max<int>(0, redRun.top); y < std::min<int>(px.height, redRun.bottom); ++y)
            for (int x = redRun.left; x < redRun.right && x < px.width; ++x) n += red(px.At(x, y));
        return n;
    };
    winsys::testing::Pixels shown = winsys::testing::CaptureWindow(box_);
    ASSERT_EQ(shown.width, 300);
    ASSERT_EQ(shown.height, 100);
    EXPECT_EQ(shown.At(290, 5), 0xFFF4F7FCu);
    EXPECT_GT(redIn(shown), 10);
    std::filesystem::create_directories("snapshots/winsys");
    EXPECT_TRUE(winsys::testing::SaveWindowPng(top_, "snapshots/winsys/richedit.png"));

    // A scroll repaints: the red run's line is gone from the top.
    SendMessageW(box_, WM_VSCROLL, SB_BOTTOM, 0);
    Pump();
    EXPECT_EQ(redIn(winsys::testing::CaptureWindow(box_)), 0);
}

// The box's paint notes each paragraph it shows as a painted text (a line
// break as "\n"), boxed inside the control, and only those it shows now.
TEST_F(RichEditTest, ItsPaintNotesTheShownParagraphsAsPaintedText) {
    std::string body = "\\f0\\fs28 Title\\par\\par two\\line lines";
    for (int i = 0; i < 20; ++i) body += "\\par more " + std::to_string(i);
    StreamRtf(body);
    Pump();
    auto texts = [&] {
        std::vector<std::u16string> out;
        for (const winsys::testing::TextRun& r : winsys::testing::PaintedText(top_)) {
            out.push_back(r.text);
            EXPECT_GE(r.rect.left, 20) << winsys::Utf16ToUtf8(r.text);
            EXPECT_GE(r.rect.top, 30) << winsys::Utf16ToUtf8(r.text);
            EXPECT_LE(r.rect.right, 320) << winsys::Utf16ToUtf8(r.text);
            EXPECT_LE(r.rect.bottom, 130) << winsys::Utf16ToUtf8(r.text);
            EXPECT_LT(r.rect.top, r.rect.bottom) << winsys::Utf16ToUtf8(r.text);
        }
        return out;
    };
    auto has = [](const std::vector<std::u16string>& all, const std::u16string& text) {
        return std::find(all.begin(), all.end(), text) != all.end();
    };
    const std::vector<std::u16string> first = texts();
    EXPECT_TRUE(has(first, u"Title"));
    EXPECT_TRUE(has(first, u"two\nlines"));
    EXPECT_FALSE(has(first, u"")) << "an empty paragraph is no text";
    EXPECT_FALSE(has(first, u"more 19"));

    SendMessageW(box_, WM_VSCROLL, SB_BOTTOM, 0);
    Pump();
    const std::vector<std::u16string> scrolled = texts();
    EXPECT_TRUE(has(scrolled, u"more 19"));
    EXPECT_FALSE(has(scrolled, u"Title")) << "scrolled out, no longer shown";
}

TEST_F(RichEditTest, PaintsFromAnotherThreadWhileItsThreadScrolls) {
    std::string body;
    for (int i = 0; i < 60; ++i) body += "line " + std::to_string(i) + "\\par ";
    StreamRtf("\\f0\\fs20 " + body);
    std::thread painter([this] {
        for (int i = 0; i < 20; ++i) {
            Surface s(300, 100);
            EXPECT_TRUE(winsys::richedit::PaintRichEdit(box_, s.cr));
        }
    });
    for (int i = 0; i < 40; ++i)
        SendMessageW(box_, WM_VSCROLL, i % 10 == 9 ? SB_TOP : SB_LINEDOWN, 0);
    painter.join();
    EXPECT_EQ(ScrollY(), 0);
}

TEST(RichEditLayout, HitTestsMapPairsAndLoneSurrogatesToTheirUnits) {
    // a, a pair, b, a lone high surrogate, c, a line break, d.
    const std::u16string text = u"a\U0001F600b" + std::u16string(1, char16_t(0xD800)) + u"c\vd";
    const Document doc = winsys::rtf::PlainDocument(text);
    PangoContext* context = winsys::richedit::CreateRichEditPangoContext(96);
    winsys::richedit::Layout layout(context, doc, {}, 200);
    g_object_unref(context);
    EXPECT_EQ(layout.LineCount(), 2);
    RECT previous{};
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u}) {
        SCOPED_TRACE(i);
        RECT r{};
        ASSERT_TRUE(layout.CharRect(i, &r));
        EXPECT_GE(r.left, previous.right - 1);
        EXPECT_EQ(layout.CharAt((r.left + r.right) / 2, (r.top + r.bottom) / 2),
                  static_cast<long>(i));
        previous = r;
    }
    RECT d{};
    ASSERT_TRUE(layout.CharRect(7, &d));
    EXPECT_GE(d.top, previous.bottom - 1);  // below the break
    EXPECT_EQ(layout.LineAt(d.top + 1), 1);
    EXPECT_FALSE(layout.CharRect(8, &d));
    EXPECT_EQ(layout.CharAt(150, 5), -1);  // right of the text
}

TEST(ScrollBars, StoreClampAndRefuse) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"ScrollBarsTest";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND w = CreateWindowExW(0, u"ScrollBarsTest", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr,
                             nullptr, nullptr, nullptr);
    int lo = -1, hi = -1;
    ASSERT_TRUE(GetScrollRange(w, SB_VERT, &lo, &hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = 99;
    si.nPage = 10;
    si.nPos = 500;
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, TRUE), 90);  // 99 - (10 - 1)
    EXPECT_EQ(GetScrollPos(w, SB_VERT), 90);
    EXPECT_EQ(GetScrollPos(w, SB_HORZ), 0);
    si.fMask = SIF_POS;
    si.nPos = -3;
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, TRUE), 0);
    EXPECT_FALSE(GetScrollInfo(w, SB_CTL, &si));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    si.cbSize = 3;
    EXPECT_FALSE(GetScrollInfo(w, SB_VERT, &si));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DestroyWindow(w);
    si.cbSize = sizeof si;
    EXPECT_FALSE(GetScrollInfo(w, SB_VERT, &si));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    UnregisterClassW(u"ScrollBarsTest", nullptr);
}

}  // namespace
