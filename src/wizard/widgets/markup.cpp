#include "wizard/widgets/markup.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace WTLWidgets::Markup {

namespace {

bool EndsPiece(char16_t c) {
    return c == u'\n' || c == u' ' || c == u'\u200B' || (c >= u'\u3000' && c <= u'\u303F');
}

std::u16string LowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

struct Tag {
    std::u16string_view text;
    std::uint32_t flag;
};
// In the order they are looked for.
constexpr std::array<Tag, 6> kTags{{
    {u"<bold>", kBoldOn},
    {u"<b>", kBoldOn},
    {u"</bold>", kBoldOff},
    {u"</b>", kBoldOff},
    {u"<br/>", kLineBreak},
    {u"</url>", kLinkEnd},
}};

void Erase(Run& run, std::size_t pos, std::size_t count) {
    run.text.erase(pos, count);
    run.search.erase(pos, count);
}

// An url tag: "<url='" up to "'>", or the same marks with double quotes
// (each mark in the first form when the text has it).
void ReadLink(Run& run) {
    auto find = [&](std::u16string_view single, std::u16string_view dbl, std::size_t from) {
        std::size_t pos = run.search.find(single, from);
        return pos != std::u16string::npos ? pos : run.search.find(dbl, from);
    };
    const std::size_t open = find(u"<url='", u"<url=\"", 0);
    if (open == std::u16string::npos) return;
    const std::size_t start = open + 6;
    const std::size_t close = find(u"'>", u"\">", start);
    if (close == std::u16string::npos) return;
    std::u16string target = run.text.substr(start, close - start);
    Erase(run, 0, close + 2);
    if (target.empty()) return;  // no target: the word is plain text
    run.link = std::move(target);
    run.flags |= kLinkStart;
}

// Applies the font and colour changes a run's flags make before it.
struct Pen {
    Font font = Font::Normal;
    Ink ink = Ink::Normal;
    void Before(const Run& run, std::u16string_view hovered) {
        if (run.flags & kLinkStart) {
            font = Font::Link;
            ink = !hovered.empty() && hovered == run.link ? Ink::HoveredLink : Ink::Link;
        }
        if (run.flags & kBoldOn) font = Font::Bold;
    }
    void After(const Run& run) {
        if (run.flags & kLinkEnd) {
            font = Font::Normal;
            ink = Ink::Normal;
        }
        if (run.flags & kBoldOff) font = Font::Normal;
    }
};

// Whether two neighbouring runs are words of one link on one line in one
// font: the first does not end bold, the second starts no link, bold or
// line.
bool Joinable(const Run& first, const Run& second) {
    return !first.link.empty() && first.link == second.link && first.line == second.line &&
           !(first.flags & kBoldOff) && !(second.flags & (kLinkStart | kBoldOn | kLineBreak)) &&
           second.leadingLineFeeds == 0;
}

// Joins a link's neighbouring words on one line into one run (at most
// ten joins), so that the link is drawn and hit as one rectangle. Words
// in another font stay runs of their own, so that each keeps its font and
// the line its width.
void MergeLinks(std::vector<Run>& runs) {
    for (int pass = 0; pass < 10; ++pass) {
        bool merged = false;
        for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
            Run& first = runs[i];
            Run& second = runs[i + 1];
            if (!Joinable(first, second)) continue;
            first.text += second.text;
            first.search += second.search;
            first.trailingLineFeeds |= second.trailingLineFeeds;
            first.flags |= second.flags;
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            merged = true;
            break;
        }
        if (!merged) return;
    }
}

}  // namespace

std::vector<std::u16string> SplitPieces(std::u16string_view text) {
    const std::size_t nul = text.find(u'\0');
    if (nul != std::u16string_view::npos) text = text.substr(0, nul);
    std::vector<std::u16string> pieces;
    std::u16string current;
    for (char16_t c : text) {
        current += c;
        if (!EndsPiece(c) || current == u"<url ") continue;
        pieces.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

Run ParsePiece(std::u16string piece) {
    Run run;
    run.search = LowerAscii(piece);
    run.text = std::move(piece);
    ReadLink(run);
    for (const Tag& tag : kTags) {
        const std::size_t pos = run.search.find(tag.text);
        if (pos == std::u16string::npos) continue;
        Erase(run, pos, tag.text.size());
        run.flags |= tag.flag;
    }
    for (std::size_t pos = run.text.find(u'\n'); pos != std::u16string::npos;
         pos = run.text.find(u'\n')) {
        Erase(run, pos, 1);
        if (pos == 0) {
            ++run.leadingLineFeeds;
        } else {
            ++run.trailingLineFeeds;
        }
    }
    return run;
}

std::vector<Run> ParseText(std::u16string_view text) {
    std::vector<Run> runs;
    std::u16string open;
    for (std::u16string& piece : SplitPieces(text)) {
        Run run = ParsePiece(std::move(piece));
        if (run.flags & kLinkStart) open = run.link;
        run.link = open;
        if (run.flags & kLinkEnd) open.clear();
        runs.push_back(std::move(run));
    }
    return runs;
}

Layout LayOut(std::u16string_view text, const LayoutOptions& options, const Measure& measure) {
    Layout layout;
    layout.runs = ParseText(text);
    std::vector<Run>& runs = layout.runs;
    const int limit = options.limit;

    // First pass: the line of each run and the width of each line.
    std::map<int, int> lineWidths;
    {
        Pen pen;
        int line = 0;
        int x = 0;
        for (Run& run : runs) {
            pen.Before(run, {});
            if (run.leadingLineFeeds > 0) {
                layout.plain += u'\n';
                line += run.leadingLineFeeds;
                x = 0;
            }
            if ((run.flags & kLineBreak) && !layout.plain.empty() && layout.plain.back() != u'\n') {
                layout.plain += u'\n';
            }
            layout.plain += run.text;
            const int w = measure(pen.font, run.text).cx;
            if (run.flags & kLineBreak) {
                ++line;
                x = w;
            } else if (x > 0 && x + w > limit) {
                ++line;
                x = w;
            } else {
                x += w;
            }
            lineWidths[line] = x;
            run.line = line;
            if (run.trailingLineFeeds > 0) {
                layout.plain += u'\n';
                line += run.trailingLineFeeds;
                x = 0;
            }
            pen.After(run);
        }
    }

    MergeLinks(runs);

    // Second pass: the places, fonts and colours.
    Pen pen;
    int line = 0;
    int x = 0;
    int y = 0;
    for (Run& run : runs) {
        pen.Before(run, options.hovered);
        if (run.leadingLineFeeds > 0) {
            const int h = measure(pen.font, u" ").cy;
            line += run.leadingLineFeeds;
            y += run.leadingLineFeeds * h;
            x = 0;
        }
        const Size size = measure(pen.font, run.text);
        run.width = size.cx;
        run.height = size.cy;
        if ((run.flags & kLineBreak) || (x > 0 && x + size.cx > limit)) {
            ++line;
            y += size.cy;
            run.x = 0;
            x = size.cx;
        } else {
            run.x = x;
            x += size.cx;
        }
        run.y = y;
        run.line = line;
        if (options.centred) {
            const auto width = lineWidths.find(line);
            if (width != lineWidths.end()) run.x += std::max(0, (limit - width->second) / 2);
        }
        run.font = pen.font;
        run.ink = pen.ink;
        layout.height = std::max(layout.height, y + size.cy);
        if (run.trailingLineFeeds > 0) {
            y += run.trailingLineFeeds * size.cy;
            line += run.trailingLineFeeds;
            x = 0;
        }
        pen.After(run);
    }
    return layout;
}

std::u16string_view DrawnText(const Run& run) {
    std::u16string_view text = run.text;
    if ((run.flags & kLinkEnd) && !text.empty() && text.back() == u' ') text.remove_suffix(1);
    return text;
}

const Run* LinkAt(const std::vector<Run>& runs, int x, int y) {
    for (const Run& run : runs) {
        if (run.link.empty()) continue;
        if (x >= run.x && x <= run.x + run.width && y >= run.y && y <= run.y + run.height) {
            return &run;
        }
    }
    return nullptr;
}

}  // namespace WTLWidgets::Markup
