// The layout of a rich-edit control's text with pango: the runs' fonts,
// sizes, weights and colours, links underlined, wrapped at words to a
// width, one pango layout per paragraph (a long text in one pango layout
// costs time quadratic in its length); hit tests and character rectangles in the text's own
// coordinates (0, 0 at the top left of the first line), and painting into
// a cairo context at a scroll offset. Every pango call of the control goes
// through this file, under one lock, since pango's font maps are not for
// concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtf/rtf_reader.h"
#include "winsys/window.h"

// After the system's headers: glib defines TRUE and FALSE only where they
// are not defined yet.
#include <cairo.h>
#include <pango/pango.h>

namespace winsys::richedit {

// The link colour, 0xRRGGBB.
constexpr std::uint32_t kLinkColor = 0x0066CC;
// The face for runs the document names none for.
constexpr const char16_t* kDefaultFace = u"Tahoma";

struct TextRange {
    std::size_t start = 0;
    std::size_t end = 0;  // past the last character
    bool operator==(const TextRange&) const = default;
};

// A pango context for the control's layouts at `dpi` (a new reference:
// the caller unrefs it), unhinted so that sizes do not depend on the
// machine's font settings.
PangoContext* CreateRichEditPangoContext(unsigned dpi);

// The paragraphs of a text as pango splits them: ends before each mark
// (\r, \n, \r\n or U+2029) and the starts after them; the text's end
// closes the last one.
struct ParagraphSpan {
    std::size_t start = 0;
    std::size_t end = 0;      // where the mark begins
    std::size_t markEnd = 0;  // past the mark
};
std::vector<ParagraphSpan> SplitParagraphs(const std::u16string& text);

// Paragraphs are laid out when first reached, from the top: painting the
// first screen or a hit test near the top does not measure the rest. The
// const members extend the layout; the caller serialises every use of one
// layout (the control's table lock).
// A paragraph's text (a line break as "\n") and the box of its lines in
// the client area, in pixels.
struct ShownParagraph {
    std::u16string text;
    RECT box{};
    bool operator==(const ShownParagraph& other) const {
        return text == other.text && box.left == other.box.left && box.top == other.box.top &&
               box.right == other.box.right && box.bottom == other.box.bottom;
    }
};

class Layout {
public:
    // Holds a reference to `context` until destroyed.
    Layout(PangoContext* context, const rtf::Document& doc, const std::vector<TextRange>& links,
           int width);
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    int Height() const;
    // Whether the text is taller than `height`, measuring no further than
    // that.
    bool TallerThan(int height) const;
    int LineCount() const;
    // The top of a line (clamped to the lines there are; 0 without text).
    int LineTop(int line) const;
    // The line at a height (the last one below the text).
    int LineAt(int y) const;
    // The character under a point, or -1 when the point is on no character.
    long CharAt(int x, int y) const;
    // A character's box; false for an index past the text.
    bool CharRect(std::size_t index, RECT* rect) const;
    // Fills `width` x `height` with `background` (0xRRGGBB) and draws the
    // text moved up by `scrollY`.
    void Paint(cairo_t* cr, int width, int height, int scrollY, std::uint32_t background) const;
    // The paragraphs with text that reach into `height` pixels at `scrollY`,
    // their boxes clipped to that height: what Paint shows, as text.
    std::vector<ShownParagraph> Shown(int height, int scrollY) const;

private:
    // A paragraph: its text up to (not with) its mark, laid out alone;
    // `top` and `height` in pango units, as pango stacks paragraphs, the
    // height with the space before and after its lines (`before` and
    // below `textHeight`); its lines' box starts `left` from the edge.
    struct Paragraph {
        std::size_t start = 0;  // first unit
        std::size_t end = 0;    // past the last unit before the mark
        int byteStart = 0;      // UTF-8 offset of `start` in the whole text
        int top = 0;
        int height = 0;
        int before = 0;
        int textHeight = 0;
        int left = 0;
        PangoLayout* layout = nullptr;
    };

    // Lays out the next paragraph; false when all are.
    bool LayOutNext() const;
    void LayOutAll() const;
    // Lays out paragraphs until one reaches below `y` (pango units).
    void LayOutThroughY(int y) const;
    std::size_t UnitOfByte(int byte) const;
    // The laid-out paragraph a unit belongs to (its mark included), or the
    // one a height in pango units falls in; the last one past the end.
    std::size_t ParagraphOfUnit(std::size_t unit) const;
    std::size_t ParagraphAtY(int y) const;

    PangoContext* context_ = nullptr;
    rtf::Document doc_;
    std::vector<TextRange> links_;
    int width_ = 1;
    // Before `utf8_`, which is made with it.
    std::vector<int> byteOfUnit_;  // UTF-8 offset of every UTF-16 unit, and of the end
    std::string utf8_;
    std::vector<ParagraphSpan> spans_;
    mutable std::vector<Paragraph> paragraphs_;  // the first ones, laid out
    mutable std::vector<int> lineTops_;          // of their lines, in pixels
    mutable int bottom_ = 0;                     // of the last laid out, in pango units
    mutable PangoDirection direction_ = PANGO_DIRECTION_LTR;  // of the last laid out
    // With the other base direction, for paragraphs that take it from the
    // one before them.
    mutable PangoContext* turned_ = nullptr;
    mutable std::size_t nextRun_ = 0;
    mutable std::size_t nextLink_ = 0;
};

// Links in a text: the URLs that automatic URL detection finds.
std::vector<TextRange> FindUrls(const std::u16string& text);

}  // namespace winsys::richedit
