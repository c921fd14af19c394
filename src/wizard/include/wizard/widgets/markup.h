// The light markup of the wizard's texts with links: splitting a text into
// words, reading each word's tags and laying the words out with word wrap.
// The layout measures through a callback, so it is the same code for the
// control that paints (GDI fonts) and for tests (fixed metrics).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace WTLWidgets::Markup {

// Flags of a run.
enum RunFlags : std::uint32_t {
    kBoldOn = 1,
    kBoldOff = 2,
    kLineBreak = 4,  // a line break before the run
    kLinkStart = 8,
    kLinkEnd = 16,
};

// The font a run is measured and drawn in.
enum class Font { Normal, Bold, Link };
// The colour a run is drawn in.
enum class Ink { Normal, Link, HoveredLink };

// One laid-out piece of text.
struct Run {
    std::u16string text;    // the display text, markup removed
    std::u16string search;  // the same in ASCII lower case: tags match in any case
    std::u16string link;    // the link target the run belongs to; empty outside links
    std::uint32_t flags = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int leadingLineFeeds = 0;
    int trailingLineFeeds = 0;
    int line = 0;
    Font font = Font::Normal;
    Ink ink = Ink::Normal;
};

// The words of a text: each piece ends after a NUL, a line feed, a space,
// a zero-width space or a character of U+3000..U+303F and keeps it; a piece
// that is exactly "<url " is joined to the piece after it. The text ends at
// its first NUL.
std::vector<std::u16string> SplitPieces(std::u16string_view text);

// One piece read to a run: an url tag with a target in single or double
// quotes starts a link, the tags of bold, line break and link end set their
// flags, line feeds become counts. A tag that is not complete stays text;
// an url tag with an empty target starts no link.
Run ParsePiece(std::u16string piece);

// SplitPieces and ParsePiece over a text, with each run inside a link
// carrying the link's target.
std::vector<Run> ParseText(std::u16string_view text);

struct Size {
    int cx = 0;
    int cy = 0;
};
using Measure = std::function<Size(Font, std::u16string_view)>;

struct LayoutOptions {
    int limit = 0;                // the width to wrap at
    bool centred = false;         // each line centred in the limit
    std::u16string_view hovered;  // the link under the mouse, or empty
};

struct Layout {
    std::vector<Run> runs;  // placed, a link's words on one line merged into one run
    std::u16string plain;   // the text without markup, a "\n" per line break
    int height = 0;         // the lowest edge of any run
};

// Lays a text out: words wrap when they pass the limit (a word wider than
// the limit stays alone on its line and is clipped by the painter).
Layout LayOut(std::u16string_view text, const LayoutOptions& options, const Measure& measure);

// The text a run is drawn with: a link's last run without its closing
// space, so that the underline stops at the last letter.
std::u16string_view DrawnText(const Run& run);

// The first run of a link whose rectangle holds the point, edges
// included; null when the point is on no link.
const Run* LinkAt(const std::vector<Run>& runs, int x, int y);

}  // namespace WTLWidgets::Markup
