#include "controls/richedit_layout.h"

#include <pango/pangocairo.h>

#include <algorithm>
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

PangoContext* CreateRichEditPangoContext(unsigned dpi) {
    PangoLock guard;
    // One font map over the drawing code's font set for the process, kept
    // to its end; every use of it is under the pango lock.
    static PangoFontMap* map = gdi::NewFontMap();
    return gdi::NewTextContext(map, dpi ? dpi : 96);
}

Layout::Layout(PangoContext* context, const rtf::Document& doc, const std::vector<TextRange>& links,
               int width) {
    const std::string utf8 = ToUtf8(doc.text, &byteOfUnit_);
    PangoLock guard;
    layout_ = pango_layout_new(context);
    pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_width(layout_, std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    PangoAttrList* list = pango_attr_list_new();
    for (const rtf::Run& run : doc.runs) {
        const int start = byteOfUnit_[run.start];
        const int end = byteOfUnit_[run.start + run.length];
        const rtf::CharFormat& f = run.format;
        const std::string family =
            gdi::FamilyForFace(f.font.empty() ? std::u16string(kDefaultFace) : f.font);
        Insert(list, pango_attr_family_new(family.c_str()), start, end);
        Insert(list, pango_attr_size_new(f.halfPoints * PANGO_SCALE / 2), start, end);
        if (f.bold) Insert(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
        if (f.italic) Insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
        if (f.underline) Insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
        if (f.strike) Insert(list, pango_attr_strikethrough_new(TRUE), start, end);
        Insert(list,
               pango_attr_foreground_new(Channel(f.color, 16), Channel(f.color, 8),
                                         Channel(f.color, 0)),
               start, end);
    }
    for (const TextRange& link : links) {
        const int start = byteOfUnit_[std::min(link.start, doc.text.size())];
        const int end = byteOfUnit_[std::min(link.end, doc.text.size())];
        Insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
        Insert(list,
               pango_attr_foreground_new(Channel(kLinkColor, 16), Channel(kLinkColor, 8),
                                         Channel(kLinkColor, 0)),
               start, end);
    }
    pango_layout_set_attributes(layout_, list);
    pango_attr_list_unref(list);

    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_, nullptr, &logical);
    height_ = doc.text.empty() ? 0 : logical.y + logical.height;
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    if (!doc.text.empty()) {
        do {
            PangoRectangle line;
            pango_layout_iter_get_line_extents(it, nullptr, &line);
            lineTops_.push_back(PANGO_PIXELS_FLOOR(line.y));
        } while (pango_layout_iter_next_line(it));
    }
    pango_layout_iter_free(it);
}

Layout::~Layout() {
    PangoLock guard;
    g_object_unref(layout_);
}

int Layout::LineTop(int line) const {
    if (lineTops_.empty()) return 0;
    return lineTops_[static_cast<std::size_t>(std::clamp(line, 0, LineCount() - 1))];
}

int Layout::LineAt(int y) const {
    auto it = std::upper_bound(lineTops_.begin(), lineTops_.end(), y);
    return it == lineTops_.begin() ? 0 : static_cast<int>(it - lineTops_.begin()) - 1;
}

std::size_t Layout::UnitOfByte(int byte) const {
    auto it = std::lower_bound(byteOfUnit_.begin(), byteOfUnit_.end(), byte);
    return static_cast<std::size_t>(it - byteOfUnit_.begin());
}

long Layout::CharAt(int x, int y) const {
    if (byteOfUnit_.size() <= 1 || x < 0 || y < 0) return -1;
    int index = 0, trailing = 0;
    PangoLock guard;
    if (!pango_layout_xy_to_index(layout_, x * PANGO_SCALE, y * PANGO_SCALE, &index, &trailing))
        return -1;
    return static_cast<long>(UnitOfByte(index));
}

bool Layout::CharRect(std::size_t index, RECT* rect) const {
    if (index + 1 >= byteOfUnit_.size()) return false;
    PangoRectangle pos;
    PangoLock guard;
    pango_layout_index_to_pos(layout_, byteOfUnit_[index], &pos);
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
    PangoLock guard;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    SetSource(cr, background);
    cairo_paint(cr);
    cairo_translate(cr, 0, -scrollY);
    cairo_move_to(cr, 0, 0);
    pango_cairo_update_layout(cr, layout_);
    pango_cairo_show_layout(cr, layout_);
    cairo_restore(cr);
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
