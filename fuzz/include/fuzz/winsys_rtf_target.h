// The body of the RTF reader's fuzz target, which the winsys tests replay
// over the seeds too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtf/rtf_reader.h"

namespace fuzz {

// Any bytes read to a document whose runs cover its text exactly, each
// with a size in range and a format of its own, whose formatted paragraphs
// lie between its marks with measures in range, and whose text is no
// longer than the input;
// reading again gives the same document.
inline void RtfReader(const std::uint8_t* data, std::size_t size) {
    auto check = [](bool ok) {
        if (!ok) std::abort();
    };
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const winsys::rtf::Document doc = winsys::rtf::ReadRtf(bytes);
    check(doc.text.size() <= size);
    std::size_t next = 0;
    for (std::size_t i = 0; i < doc.runs.size(); ++i) {
        const winsys::rtf::Run& run = doc.runs[i];
        check(run.start == next && run.length > 0);
        check(run.format.halfPoints >= winsys::rtf::kMinHalfPoints &&
              run.format.halfPoints <= winsys::rtf::kMaxHalfPoints);
        check(run.format.font.size() <= winsys::rtf::kMaxFontNameLength);
        check(run.format.color <= 0xFFFFFFu);
        if (i > 0) check(!(run.format == doc.runs[i - 1].format));
        next = run.start + run.length;
    }
    check(next == doc.text.size());
    // Formatted paragraphs in order, each from the text's start or after a
    // mark up to a mark or the text's end.
    std::size_t from = 0;
    auto inRange = [](int twips) {
        return twips >= -winsys::rtf::kMaxTwips && twips <= winsys::rtf::kMaxTwips;
    };
    for (const winsys::rtf::FormattedParagraph& p : doc.formatted) {
        check(p.start >= from && p.start <= p.end && p.end <= doc.text.size());
        check(p.start == 0 || doc.text[p.start - 1] == u'\r');
        check(p.end == doc.text.size() || doc.text[p.end] == u'\r');
        check(!(p.format == winsys::rtf::ParagraphFormat{}));
        const winsys::rtf::ParagraphFormat& f = p.format;
        check(inRange(f.spaceBefore) && inRange(f.spaceAfter) && inRange(f.leftIndent) &&
              inRange(f.rightIndent) && inRange(f.firstIndent) && inRange(f.lineSpacing));
        from = p.end + 1;
    }
    const winsys::rtf::Document again = winsys::rtf::ReadRtf(bytes);
    check(again.text == doc.text && again.runs == doc.runs && again.formatted == doc.formatted);
}

}  // namespace fuzz
