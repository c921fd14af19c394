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

}  // namespace fuzz
