// The font files winsys draws with and the face names they stand for.
// Private to winsys.
#pragma once

#include <string>
#include <vector>

namespace winsys::gdi {

// A face name the programs ask for and the family of the file drawn for it.
struct PinnedFont {
    const char* face;    // the name a program asks for
    const char* family;  // the family in the file
    const char* file;    // the file's path
    // Whether the file is read into the set at start; the large CJK
    // collections come with their folder, through fontconfig's cache.
    bool read = true;
};
const std::vector<PinnedFont>& PinnedFonts();
// The first file of `fonts` that cannot be read, or empty.
std::string MissingFontFile(const std::vector<PinnedFont>& fonts);

// The family drawn for a face name; `known` tells whether the name is one
// of the pinned faces (any other takes the family of "Tahoma").
const char* FamilyForFace(const std::u16string& face, bool* known = nullptr);

}  // namespace winsys::gdi
