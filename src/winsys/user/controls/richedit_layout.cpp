#include "controls/richedit_layout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "gdi/fonts.h"
#include "gdi/text_context.h"
#include "text/text_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define WINSYS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINSYS_LEAK_CHECK 1
#endif
#endif
#if WINSYS_LEAK_CHECK
// Fontconfig, below pango, keeps its configuration and font caches for the
// process's life, partly made on pango's own threads, where the leak check
// cannot see them kept.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace winsys::richedit {
namespace {

std::mutex& PangoMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Holds the pango lock.
class PangoLock {
public:
    PangoLock() : guard_(PangoMutex()) {}

private:
    std::lock_guard<std::mutex> guard_;
};

// UTF-8 of a text as pango reads it: a line break (\v) becomes U+2028, a
// lone surrogate U+FFFD; `byteOfUnit` gets each unit's offset (both halves
// of a pair start at their character's).
std::string ToUtf8(const std::u16string& text, std::vector<int>* byteOfUnit) {
    std::string out;
    out.reserve(text.size());
    byteOfUnit->assign(text.size() + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        (*byteOfUnit)[i] = static_cast<int>(out.size());
        const char16_t u = text[i];
        const bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (u == u'\v') {
            out += Utf16ToUtf8(u"\u2028");
        } else {
            out += Utf16ToUtf8(std::u16string_view(text).substr(i, pair ? 2 : 1));
        }
        if (pair) {
            (*byteOfUnit)[i + 1] = (*byteOfUnit)[i];
            ++i;
        }
    }
    byteOfUnit->back() = static_cast<int>(out.size());
    return out;
}

void Insert(PangoAttrList* list, PangoAttribute* attr, int start, int end) {
    attr->start_index = static_cast<guint>(start);
    attr->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attr);
}

guint16 Channel(std::uint32_t rgb, int shift) {
    return static_cast<guint16>(((rgb >> shift) & 0xFF) * 257);
}

void SetSource(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

// The direction of a text's first letter that has one, as pango's layout
// finds a paragraph's (pango keeps the call for that, marked deprecated in
// favour of calling its bidi library directly).
PangoDirection FirstStrongDirection(const char* text, int length) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return pango_find_base_dir(text, length);
#pragma GCC diagnostic pop
}

bool IsRightToLeft(PangoDirection d) {
    return d == PANGO_DIRECTION_RTL || d == PANGO_DIRECTION_WEAK_RTL ||
           d == PANGO_DIRECTION_TTB_RTL;
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == 0x00A0 ||
           c == 0x3000;
}

bool StartsWithNoCase(const std::u16string& text, std::size_t at, std::u16string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[at + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

namespace {

// One font map over the drawing code's font set for the process, kept to
// its end; every use of it is under the pango lock.
PangoFontMap* FontMap() {
    static PangoFontMap* map = gdi::NewFontMap();
    return map;
}

}  // namespace

PangoContext* CreateRichEditPangoContext(unsigned dpi) {
    PangoLock guard;
    return gdi::NewTextContext(FontMap(), dpi ? dpi : 96);
}

std::vector<ParagraphSpan> SplitParagraphs(const std::u16string& text) {
    std::vector<ParagraphSpan> spans;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'\r' && c != u'\n' && c != 0x2029) continue;
        const std::size_t markEnd =
            c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? i + 2 : i + 1;
        spans.push_back(ParagraphSpan{start, i, markEnd});
        start = markEnd;
        i = markEnd - 1;
    }
    spans.push_back(ParagraphSpan{start, text.size(), text.size()});
    return spans;
}

namespace {

// The format of the document's paragraph that holds `unit` (pango may
// split one of the document's paragraphs further, at U+2029 or "\n").
rtf::ParagraphFormat FormatOf(const rtf::Document& doc, std::size_t unit) {
    auto it = std::upper_bound(
        doc.formatted.begin(), doc.formatted.end(), unit,
        [](std::size_t u, const rtf::FormattedParagraph& p) { return u < p.start; });
    if (it == doc.formatted.begin()) return {};
    --it;
    return unit <= it->end ? it->format : rtf::ParagraphFormat{};
}

// Twips (1/1440 inch) in pango units at `dpi`.
int PangoUnitsOfTwips(int twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0 * PANGO_SCALE));
}

// Applies a paragraph's indents and alignment to its pango layout, `width`
// pango units wide; returns where the layout's box starts
// (pango units from the left edge). A first line that hangs left of the
// others starts the box, and pango's negative indent moves the others in.
int ApplyParagraphFormat(PangoLayout* layout, const rtf::ParagraphFormat& f, int width, double dpi,
                         bool turned) {
    const int left = std::max(0, PangoUnitsOfTwips(f.leftIndent, dpi));
    const int right = std::max(0, PangoUnitsOfTwips(f.rightIndent, dpi));
    const int first = PangoUnitsOfTwips(f.firstIndent, dpi);
    const int x = std::max(0, left + std::min(first, 0));
    pango_layout_set_width(layout, std::max(PANGO_SCALE, width - x - right));
    pango_layout_set_indent(layout, first >= 0 ? first : x - left);
    switch (f.alignment) {
        case rtf::Alignment::Centre:
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
            break;
        case rtf::Alignment::Right:
            // (pango swaps the sides in a right-to-left context)
            pango_layout_set_alignment(layout, turned ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT);
            break;
        case rtf::Alignment::Justify:
            pango_layout_set_justify(layout, TRUE);
            break;
        case rtf::Alignment::Left:
            break;
    }
    return x;
}

PangoAttribute* OverWholeText(PangoAttribute* attr) {
    attr->start_index = PANGO_ATTR_INDEX_FROM_TEXT_BEGINNING;
    attr->end_index = PANGO_ATTR_INDEX_TO_TEXT_END;
    return attr;
}

// The line spacing attribute of a paragraph over its whole text, or null
// for single lines (and for "at least" a height, which LayOutNext sets
// only when the lines are lower).
PangoAttribute* LineSpacingAttribute(const rtf::ParagraphFormat& f, double dpi) {
    if (f.lineSpacing != 0 && f.lineMultiple)
        return OverWholeText(pango_attr_line_height_new(std::abs(f.lineSpacing) / 240.0));
    if (f.lineSpacing < 0)
        return OverWholeText(
            pango_attr_line_height_new_absolute(PangoUnitsOfTwips(-f.lineSpacing, dpi)));
    return nullptr;
}

// The height of a paragraph's highest line, in pango units.
int HighestLine(PangoLayout* layout) {
    int highest = 0;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoRectangle line;
        pango_layout_iter_get_line_extents(it, nullptr, &line);
        highest = std::max(highest, line.height);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return highest;
}

// Adds `attr` for the part of [start, end) (bytes of the whole text) that
// lies in [from, to), moved to start at `from`; frees it when none does.
void InsertClipped(PangoAttrList* list, PangoAttribute* attr, int start, int end, int from,
                   int to) {
    start = std::max(start, from);
    end = std::min(end, to);
    if (start >= end) {
        pango_attribute_destroy(attr);
        return;
    }
    Insert(list, attr, start - from, end - from);
}

// The attributes of the runs and links over [from, to) (bytes), the
// paragraph's mark included: an empty paragraph takes its line height from
// its mark's font, as in one layout of the whole text.
PangoAttrList* ParagraphAttributes(const rtf::Document& doc, const std::vector<TextRange>& links,
                                   const std::vector<int>& byteOfUnit, int from, int to,
                                   std::size_t* run, std::size_t* link) {
    PangoAttrList* list = pango_attr_list_new();
    // Runs and links come in the text's order; those ending before this
    // paragraph are passed for good.
    while (*run < doc.runs.size() &&
           byteOfUnit[doc.runs[*run].start + doc.runs[*run].length] <= from)
        ++*run;
    for (std::size_t r = *run; r < doc.runs.size(); ++r) {
        const rtf::Run& rn = doc.runs[r];
        const int start = byteOfUnit[rn.start];
        if (start >= to) break;
        const int end = byteOfUnit[rn.start + rn.length];
        const rtf::CharFormat& f = rn.format;
        const std::string family =
            gdi::FamilyForFace(f.font.empty() ? std::u16string(kDefaultFace) : f.font);
        InsertClipped(list, pango_attr_family_new(family.c_str()), start, end, from, to);
        InsertClipped(list, pango_attr_size_new(f.halfPoints * PANGO_SCALE / 2), start, end, from,
                      to);
        if (f.bold)
            InsertClipped(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end, from, to);
        if (f.italic)
            InsertClipped(list, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end, from, to);
        if (f.underline)
            InsertClipped(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end, from,
                          to);
        if (f.strike) InsertClipped(list, pango_attr_strikethrough_new(TRUE), start, end, from, to);
        InsertClipped(list,
                      pango_attr_foreground_new(Channel(f.color, 16), Channel(f.color, 8),
                                                Channel(f.color, 0)),
                      start, end, from, to);
    }
    const std::size_t size = byteOfUnit.size() - 1;
    auto byteOf = [&](std::size_t unit) { return byteOfUnit[std::min(unit, size)]; };
    while (*link < links.size() && byteOf(links[*link].end) <= from) ++*link;
    for (std::size_t l = *link; l < links.size(); ++l) {
        const int start = byteOf(links[l].start), end = byteOf(links[l].end);
        if (start >= to) break;
        InsertClipped(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end, from, to);
        InsertClipped(list,
                      pango_attr_foreground_new(Channel(kLinkColor, 16), Channel(kLinkColor, 8),
                                                Channel(kLinkColor, 0)),
                      start, end, from, to);
    }
    return list;
}

}  // namespace

Layout::Layout(PangoContext* context, const rtf::Document& doc, const std::vector<TextRange>& links,
               int width)
    : context_(PANGO_CONTEXT(g_object_ref(context))),
      doc_(doc),
      links_(links),
      width_(std::max(width, 1)),
      utf8_(ToUtf8(doc.text, &byteOfUnit_)),
      spans_(SplitParagraphs(doc.text)) {
    paragraphs_.reserve(spans_.size());
}

Layout::~Layout() {
    PangoLock guard;
    for (const Paragraph& p : paragraphs_) g_object_unref(p.layout);
    if (turned_) g_object_unref(turned_);
    g_object_unref(context_);
}

bool Layout::LayOutNext() const {
    if (paragraphs_.size() == spans_.size()) return false;
    const ParagraphSpan& span = spans_[paragraphs_.size()];
    Paragraph p;
    p.start = span.start;
    p.end = span.end;
    p.byteStart = byteOfUnit_[span.start];
    p.top = bottom_;
    const int byteEnd = byteOfUnit_[span.end];
    PangoLock guard;
    // A paragraph without a letter of either direction goes the way of the
    // one before it, the first ones the way of the text's first letter, as
    // pango takes them in one layout of the whole text.
    const PangoDirection own =
        FirstStrongDirection(utf8_.data() + p.byteStart, byteEnd - p.byteStart);
    if (paragraphs_.empty()) {
        direction_ = FirstStrongDirection(utf8_.data(), static_cast<int>(utf8_.size()));
        if (direction_ == PANGO_DIRECTION_NEUTRAL)
            direction_ = pango_context_get_base_dir(context_);
    }
    if (own != PANGO_DIRECTION_NEUTRAL) direction_ = own;
    PangoContext* context = context_;
    if (own == PANGO_DIRECTION_NEUTRAL &&
        IsRightToLeft(direction_) != IsRightToLeft(pango_context_get_base_dir(context_))) {
        if (!turned_) {
            const double dpi = pango_cairo_context_get_resolution(context_);
            turned_ = gdi::NewTextContext(FontMap(), dpi > 0 ? dpi : 96);
            pango_context_set_base_dir(turned_, direction_);
        }
        context = turned_;
    }
    p.layout = pango_layout_new(context);
    if (context != context_) {
        // Aligned as pango aligns a paragraph against its context's
        // direction: to the other side.
        pango_layout_set_auto_dir(p.layout, FALSE);
        pango_layout_set_alignment(p.layout, PANGO_ALIGN_RIGHT);
    }
    const rtf::ParagraphFormat format = FormatOf(doc_, span.start);
    const double resolution = pango_cairo_context_get_resolution(context_);
    const double dpi = resolution > 0 ? resolution : 96;
    p.left = ApplyParagraphFormat(p.layout, format, width_ * PANGO_SCALE, dpi, context != context_);
    p.before = std::max(0, PangoUnitsOfTwips(format.spaceBefore, dpi));
    pango_layout_set_text(p.layout, utf8_.data() + p.byteStart, byteEnd - p.byteStart);
    pango_layout_set_wrap(p.layout, PANGO_WRAP_WORD_CHAR);
    PangoAttrList* list = ParagraphAttributes(doc_, links_, byteOfUnit_, p.byteStart,
                                              byteOfUnit_[span.markEnd], &nextRun_, &nextLink_);
    if (PangoAttribute* spacing = LineSpacingAttribute(format, dpi))
        pango_attr_list_insert(list, spacing);
    pango_layout_set_attributes(p.layout, list);
    // Lines of at least a height: lower ones are raised to it.
    if (format.lineSpacing > 0 && !format.lineMultiple &&
        HighestLine(p.layout) < PangoUnitsOfTwips(format.lineSpacing, dpi)) {
        // A list of its own: pango keeps its layout for a list equal to the
        // one it has.
        PangoAttrList* raised = pango_attr_list_copy(list);
        pango_attr_list_insert(raised, OverWholeText(pango_attr_line_height_new_absolute(
                                           PangoUnitsOfTwips(format.lineSpacing, dpi))));
        pango_layout_set_attributes(p.layout, raised);
        pango_attr_list_unref(raised);
    }
    pango_attr_list_unref(list);
    if (!doc_.text.empty()) {
        PangoLayoutIter* it = pango_layout_get_iter(p.layout);
        do {
            PangoRectangle line;
            pango_layout_iter_get_line_extents(it, nullptr, &line);
            lineTops_.push_back(PANGO_PIXELS_FLOOR(p.top + p.before + line.y));
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    }
    PangoRectangle logical;
    pango_layout_get_extents(p.layout, nullptr, &logical);
    p.textHeight = logical.y + logical.height;
    p.height = p.before + p.textHeight + std::max(0, PangoUnitsOfTwips(format.spaceAfter, dpi));
    bottom_ += p.height;
    paragraphs_.push_back(p);
    return true;
}

void Layout::LayOutAll() const {
    while (LayOutNext()) {
    }
}

void Layout::LayOutThroughY(int y) const {
    while (bottom_ <= y && LayOutNext()) {
    }
}

int Layout::Height() const {
    LayOutAll();
    return doc_.text.empty() ? 0 : PANGO_PIXELS_CEIL(bottom_);
}

bool Layout::TallerThan(int height) const {
    if (doc_.text.empty()) return height < 0;
    LayOutThroughY(height * PANGO_SCALE);
    return PANGO_PIXELS_CEIL(bottom_) > height;
}

int Layout::LineCount() const {
    LayOutAll();
    return static_cast<int>(lineTops_.size());
}

int Layout::LineTop(int line) const {
    if (LineCount() == 0) return 0;
    return lineTops_[static_cast<std::size_t>(std::clamp(line, 0, LineCount() - 1))];
}

int Layout::LineAt(int y) const {
    LayOutAll();
    auto it = std::upper_bound(lineTops_.begin(), lineTops_.end(), y);
    return it == lineTops_.begin() ? 0 : static_cast<int>(it - lineTops_.begin()) - 1;
}

std::size_t Layout::UnitOfByte(int byte) const {
    auto it = std::lower_bound(byteOfUnit_.begin(), byteOfUnit_.end(), byte);
    return static_cast<std::size_t>(it - byteOfUnit_.begin());
}

std::size_t Layout::ParagraphOfUnit(std::size_t unit) const {
    auto it = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), unit,
                               [](std::size_t u, const Paragraph& p) { return u < p.start; });
    return it == paragraphs_.begin() ? 0 : static_cast<std::size_t>(it - paragraphs_.begin()) - 1;
}

std::size_t Layout::ParagraphAtY(int y) const {
    auto it = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), y,
                               [](int v, const Paragraph& p) { return v < p.top; });
    return it == paragraphs_.begin() ? 0 : static_cast<std::size_t>(it - paragraphs_.begin()) - 1;
}

long Layout::CharAt(int x, int y) const {
    if (byteOfUnit_.size() <= 1 || x < 0 || y < 0) return -1;
    const int py = y * PANGO_SCALE;
    LayOutThroughY(py);
    const Paragraph& p = paragraphs_[ParagraphAtY(py)];
    // Below the text: pango gives the closest place and says it is outside.
    if (py >= p.top + p.height) return -1;
    int index = 0, trailing = 0;
    PangoLock guard;
    if (!pango_layout_xy_to_index(p.layout, x * PANGO_SCALE - p.left, py - p.top - p.before, &index,
                                  &trailing))
        return -1;
    return static_cast<long>(UnitOfByte(p.byteStart + index));
}

bool Layout::CharRect(std::size_t index, RECT* rect) const {
    if (index + 1 >= byteOfUnit_.size()) return false;
    while (paragraphs_.size() < spans_.size() && spans_[paragraphs_.size()].start <= index &&
           LayOutNext()) {
    }
    const Paragraph& p = paragraphs_[ParagraphOfUnit(index)];
    // A paragraph's mark stands at the end of its last line.
    const int local = byteOfUnit_[std::min(index, p.end)] - p.byteStart;
    PangoRectangle pos;
    PangoLock guard;
    pango_layout_index_to_pos(p.layout, local, &pos);
    pos.x += p.left;
    pos.y += p.top + p.before;
    // A right-to-left character has a negative width.
    const int x1 = std::min(pos.x, pos.x + pos.width), x2 = std::max(pos.x, pos.x + pos.width);
    rect->left = PANGO_PIXELS_FLOOR(x1);
    rect->top = PANGO_PIXELS_FLOOR(pos.y);
    rect->right = PANGO_PIXELS_CEIL(x2);
    rect->bottom = PANGO_PIXELS_CEIL(pos.y + pos.height);
    return true;
}

void Layout::Paint(cairo_t* cr, int width, int height, int scrollY,
                   std::uint32_t background) const {
    const int from = scrollY * PANGO_SCALE, to = (scrollY + std::max(height, 0)) * PANGO_SCALE;
    // Through the first paragraph below the client area.
    while ((paragraphs_.empty() || paragraphs_.back().top < to) && LayOutNext()) {
    }
    PangoLock guard;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    SetSource(cr, background);
    cairo_paint(cr);
    cairo_translate(cr, 0, -scrollY);
    // The paragraphs that reach into the client area, and one either side
    // for ink that hangs past a line's box.
    const std::size_t first = ParagraphAtY(from);
    for (std::size_t i = first > 0 ? first - 1 : 0; i < paragraphs_.size(); ++i) {
        const Paragraph& p = paragraphs_[i];
        cairo_move_to(cr, static_cast<double>(p.left) / PANGO_SCALE,
                      static_cast<double>(p.top + p.before) / PANGO_SCALE);
        pango_cairo_update_layout(cr, p.layout);
        pango_cairo_show_layout(cr, p.layout);
        if (p.top >= to) break;
    }
    cairo_restore(cr);
}

std::vector<ShownParagraph> Layout::Shown(int height, int scrollY) const {
    std::vector<ShownParagraph> shown;
    if (height <= 0) return shown;
    const int from = scrollY * PANGO_SCALE, to = (scrollY + height) * PANGO_SCALE;
    LayOutThroughY(to);
    PangoLock guard;
    for (std::size_t i = ParagraphAtY(from); i < paragraphs_.size(); ++i) {
        const Paragraph& p = paragraphs_[i];
        if (p.top >= to) break;
        if (p.top + p.height <= from || p.end <= p.start) continue;
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(p.layout, nullptr, &logical);
        logical.x += p.left / PANGO_SCALE;
        // The box of its lines, without the space before and after them.
        const int top = (p.top + p.before) / PANGO_SCALE - scrollY;
        const int bottom =
            (p.top + p.before + p.textHeight + PANGO_SCALE - 1) / PANGO_SCALE - scrollY;
        ShownParagraph s;
        s.text = doc_.text.substr(p.start, p.end - p.start);
        for (char16_t& c : s.text)
            if (c == u'\v') c = u'\n';
        s.box =
            RECT{logical.x, std::max(top, 0), logical.x + logical.width, std::min(bottom, height)};
        shown.push_back(std::move(s));
    }
    return shown;
}

std::vector<TextRange> FindUrls(const std::u16string& text) {
    static const std::u16string_view kPrefixes[] = {u"http://", u"https://", u"ftp://",
                                                    u"file://", u"mailto:",  u"www."};
    std::vector<TextRange> links;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool wordStart = i == 0 || IsSpace(text[i - 1]) || text[i - 1] == u'(' ||
                               text[i - 1] == u'<' || text[i - 1] == u'"';
        std::size_t prefix = 0;
        if (wordStart) {
            for (std::u16string_view p : kPrefixes)
                if (StartsWithNoCase(text, i, p)) prefix = p.size();
        }
        if (prefix == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !IsSpace(text[end]) && text[end] != u'<' && text[end] != u'>' &&
               text[end] != u'"')
            ++end;
        // Punctuation that ends a sentence is not part of the address.
        while (end > i + prefix &&
               std::u16string_view(u".,;:!?')]}").find(text[end - 1]) != std::u16string_view::npos)
            --end;
        if (end > i + prefix) links.push_back(TextRange{i, end});
        i = std::max(end, i + 1);
    }
    return links;
}

}  // namespace winsys::richedit
