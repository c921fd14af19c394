// Builds DLGTEMPLATEEX templates and .res files for the dialog and resource
// tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winsys/windows.h"

namespace dialog_test {

class Bytes {
public:
    void Word(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void Dword(std::uint32_t v) {
        Word(static_cast<std::uint16_t>(v));
        Word(static_cast<std::uint16_t>(v >> 16));
    }
    void Text(const std::u16string& s) {
        for (char16_t c : s) Word(c);
        Word(0);
    }
    void Align4() {
        while (out_.size() % 4) out_.push_back(0);
    }
    void Raw(const std::vector<std::uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    const std::vector<std::uint8_t>& Get() const { return out_; }
    std::vector<std::uint8_t>& Get() { return out_; }

private:
    std::vector<std::uint8_t> out_;
};

struct Item {
    std::uint16_t classAtom;  // 0x80 BUTTON, 0x81 EDIT, 0x82 STATIC
    std::u16string text;
    std::uint32_t style;
    std::uint32_t id;
    short x, y, cx, cy;
};

// A DLGTEMPLATEEX with DS_SETFONT ("Open Sans" 9 pt); `count` overrides the
// item count when not negative.
inline std::vector<std::uint8_t> Template(DWORD style, const std::vector<Item>& items,
                                          int count = -1, short cx = 178, short cy = 135) {
    Bytes b;
    b.Word(1);
    b.Word(0xFFFF);
    b.Dword(0);                    // help id
    b.Dword(WS_EX_CONTROLPARENT);  // extended style
    b.Dword(style | DS_SETFONT);
    b.Word(static_cast<std::uint16_t>(count < 0 ? static_cast<int>(items.size()) : count));
    b.Word(0);
    b.Word(0);
    b.Word(static_cast<std::uint16_t>(cx));
    b.Word(static_cast<std::uint16_t>(cy));
    b.Word(0);  // no menu
    b.Word(0);  // the dialog class
    b.Text(u"Template");
    b.Word(9);
    b.Word(400);
    b.Word(0);  // italic, charset
    b.Text(u"Open Sans");
    for (const Item& item : items) {
        b.Align4();
        b.Dword(0);
        b.Dword(0);
        b.Dword(item.style | WS_CHILD | WS_VISIBLE);
        b.Word(static_cast<std::uint16_t>(item.x));
        b.Word(static_cast<std::uint16_t>(item.y));
        b.Word(static_cast<std::uint16_t>(item.cx));
        b.Word(static_cast<std::uint16_t>(item.cy));
        b.Dword(item.id);
        b.Word(0xFFFF);
        b.Word(item.classAtom);
        b.Text(item.text);
        b.Word(0);
    }
    return b.Get();
}

// One .res record of an integer type and name (language 0x409); a .res
// file is the empty record followed by records.
inline void ResRecord(Bytes& b, std::uint16_t type, std::uint16_t name,
                      const std::vector<std::uint8_t>& data) {
    b.Dword(static_cast<std::uint32_t>(data.size()));
    b.Dword(32);
    b.Word(0xFFFF);
    b.Word(type);
    b.Word(0xFFFF);
    b.Word(name);
    b.Dword(0);      // data version
    b.Word(0x1030);  // memory flags
    b.Word(0x0409);  // language
    b.Dword(0);      // version
    b.Dword(0);      // characteristics
    b.Raw(data);
    b.Align4();
}

inline std::vector<std::uint8_t> ResFile(
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& dialogs) {
    Bytes b;
    ResRecord(b, 0, 0, {});
    for (const auto& [name, data] : dialogs) ResRecord(b, 5, name, data);
    return b.Get();
}

}  // namespace dialog_test
