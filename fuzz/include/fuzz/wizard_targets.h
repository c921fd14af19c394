// The body of the wizard's markup fuzz target, which the wizard tests
// replay over the seeds too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "rtf/rtf_reader.h"
#include "wizard/framework/rtf.h"
#include "wizard/widgets/markup.h"

namespace fuzz {

// The first byte sets the width (its low seven bits times four) and the
// centring (its top bit); the rest is the text in UTF-8. Any text lays out
// with fixed metrics to runs without line feeds, inside the width unless a
// run starts its line, from the top down, under the layout's height, each
// link run hit where it lies; laying out again gives the same.
inline void WizardMarkup(const std::uint8_t* data, std::size_t size) {
    namespace M = WTLWidgets::Markup;
    auto check = [](bool ok) {
        if (!ok) std::abort();
    };
    if (size == 0) return;
    M::LayoutOptions options;
    options.limit = (data[0] & 0x7F) * 4;
    options.centred = (data[0] & 0x80) != 0;
    std::u16string text;
    Core::DecodeUtf8(text, reinterpret_cast<const char*>(data + 1), size - 1);
    const M::Measure measure = [](M::Font font, std::u16string_view run) {
        const int advance = font == M::Font::Bold ? 8 : 7;
        return M::Size{advance * static_cast<int>(run.size()), font == M::Font::Bold ? 17 : 16};
    };
    const M::Layout layout = M::LayOut(text, options, measure);

    std::size_t units = 0;
    int lastY = 0;
    for (const M::Run& run : layout.runs) {
        units += run.text.size();
        check(run.text.find(u'\n') == std::u16string::npos);
        check(!(run.flags & M::kLinkStart) || !run.link.empty());
        check(run.x >= 0 && run.y >= lastY);
        check(run.x == 0 || run.x + run.width <= options.limit);
        check(run.y + run.height <= layout.height);
        lastY = run.y;
        if (!run.link.empty()) {
            const M::Run* hit =
                M::LinkAt(layout.runs, run.x + run.width / 2, run.y + run.height / 2);
            check(hit != nullptr && !hit->link.empty());
        }
    }
    check(units <= text.size());

    // Without markup the words and line feeds give back the text.
    const std::u16string_view whole(text.data(), std::min(text.find(u'\0'), text.size()));
    if (whole.find(u'<') == std::u16string_view::npos) {
        std::u16string again;
        for (const M::Run& run : M::ParseText(whole)) {
            again.append(static_cast<std::size_t>(run.leadingLineFeeds), u'\n');
            again += run.text;
            again.append(static_cast<std::size_t>(run.trailingLineFeeds), u'\n');
        }
        check(again == whole);
    }

    const M::Layout second = M::LayOut(text, options, measure);
    check(second.height == layout.height && second.plain == layout.plain &&
          second.runs.size() == layout.runs.size());
    for (std::size_t i = 0; i < second.runs.size(); ++i) {
        const M::Run& a = layout.runs[i];
        const M::Run& b = second.runs[i];
        check(a.text == b.text && a.link == b.link && a.x == b.x && a.y == b.y &&
              a.flags == b.flags);
    }
}

// The text one run of RtfString gives back through the rich-edit
// control's reader: a line feed is a paragraph mark ("\r"), a tab stays,
// and the other control characters (a carriage return among them) are
// left out, as RTF reads them.
inline std::u16string RtfReadBack(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text) {
        if (c == u'\n')
            out.push_back(u'\r');
        else if (c == u'\t' || c >= 0x20)
            out.push_back(c);
    }
    return out;
}

// The first byte picks the run's format: its low three bits the style, bit
// 3 red, bit 4 a line break before, the top three bits the interface
// language; the rest is UTF-16LE text (an odd last byte is dropped). The
// reader gives back the text exactly, in one run whose style, colour and
// font are the ones asked for.
inline void WizardRtfString(const std::uint8_t* data, std::size_t size) {
    auto check = [](bool ok) {
        if (!ok) std::abort();
    };
    if (size == 0) return;
    static const std::uint32_t kStyles[] = {0, 1, 2, 3, 4, 8, 0, 1};
    static const char* const kLanguages[] = {"en", "ru", "de", "ko", "zh_TW", "ja", "xx", "pt_BR"};
    static const char16_t* const kFonts[] = {u"Calibri",       u"Calibri", u"Calibri",
                                             u"Malgun Gothic", u"SimSun",  u"Yu Gothic"};
    TolvInstaller::RtfFormat format;
    format.style = kStyles[data[0] & 7];
    format.color = (data[0] & 8) ? 0xFFFF0000u : 0xFF000000u;
    format.lineBreakBefore = (data[0] & 16) != 0;
    const std::string language = kLanguages[data[0] >> 5];
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    TolvInstaller::RtfString rtf(language);
    rtf.Append(text, format);
    const std::string bytes = rtf.ToBytes();
    for (unsigned char c : bytes) check(c < 0x80);
    const winsys::rtf::Document doc = winsys::rtf::ReadRtf(bytes);
    const std::u16string expected =
        (format.lineBreakBefore ? std::u16string(u"\v") : std::u16string()) + RtfReadBack(text);
    check(doc.text == expected);
    // The run's own text (after the line break, which keeps the document's
    // format) lies in one run of the format asked for.
    if (RtfReadBack(text).empty()) return;
    check(!doc.runs.empty());
    const winsys::rtf::Run& last = doc.runs.back();
    check(last.start <= (format.lineBreakBefore ? 1u : 0u));
    check(last.format.bold == (format.style == 1 || format.style == 3));
    check(last.format.italic == (format.style == 2 || format.style == 3));
    check(last.format.underline == (format.style == 4));
    check(last.format.strike == (format.style == 8));
    check(last.format.color == ((data[0] & 8) ? 0xFF0000u : 0u));
    check(last.format.font == kFonts[TolvInstaller::GetRtfFontIndex(language)]);
}

}  // namespace fuzz
