// Dialog templates as the resource compiler lays them out: 16-bit words,
// names as a NUL-ended UTF-16 text or 0xFFFF and an ordinal, each control
// on a 32-bit boundary from the template's start.
#include <cstring>

#include "internal/dialog_template.h"

namespace winsys {
namespace {

class Reader {
public:
    Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

    bool Word(WORD* v) { return Bytes(v, 2); }
    bool Dword(DWORD* v) { return Bytes(v, 4); }
    bool Short(short* v) { return Bytes(v, 2); }
    bool Byte(BYTE* v) { return Bytes(v, 1); }

    bool Text(std::u16string* out) {
        out->clear();
        for (;;) {
            WORD c;
            if (!Word(&c)) return false;
            if (!c) return true;
            out->push_back(static_cast<char16_t>(c));
        }
    }

    bool Name(TemplateName* out) {
        WORD first;
        if (!Word(&first)) return false;
        *out = TemplateName{};
        if (first == 0) return true;
        if (first == 0xFFFF) {
            out->isId = true;
            return Word(&out->id);
        }
        out->text.push_back(static_cast<char16_t>(first));
        std::u16string rest;
        if (!Text(&rest)) return false;
        out->text += rest;
        return true;
    }

    bool Align4() {
        const size_t to = (at_ + 3) & ~static_cast<size_t>(3);
        // A template may end right after its last control, unpadded.
        if (to > size_) return at_ == size_;
        at_ = to;
        return true;
    }

    bool Take(size_t n, std::vector<BYTE>* out) {
        if (n > size_ - at_) return false;
        out->assign(data_ + at_, data_ + at_ + n);
        at_ += n;
        return true;
    }

private:
    bool Bytes(void* v, size_t n) {
        if (n > size_ - at_) return false;
        std::memcpy(v, data_ + at_, n);
        at_ += n;
        return true;
    }

    const BYTE* data_;
    size_t size_;
    size_t at_ = 0;
};

bool ReadItem(Reader& r, bool extended, DialogItemTemplate* item) {
    if (!r.Align4()) return false;
    if (extended) {
        if (!r.Dword(&item->helpId) || !r.Dword(&item->exStyle) || !r.Dword(&item->style))
            return false;
    } else if (!r.Dword(&item->style) || !r.Dword(&item->exStyle)) {
        return false;
    }
    if (!r.Short(&item->x) || !r.Short(&item->y) || !r.Short(&item->cx) || !r.Short(&item->cy))
        return false;
    if (extended) {
        if (!r.Dword(&item->id)) return false;
    } else {
        WORD id;
        if (!r.Word(&id)) return false;
        item->id = id;
    }
    WORD extra;
    if (!r.Name(&item->className) || !r.Name(&item->title) || !r.Word(&extra)) return false;
    // The creation data's count includes its own word in old templates.
    size_t n = extra;
    if (!extended && n >= 2) n -= 2;
    return r.Take(n, &item->creationData);
}

}  // namespace

bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate* out) {
    if (!data) return false;
    Reader r(static_cast<const BYTE*>(data), size);
    DialogTemplate t;
    WORD version = 0, signature = 0;
    if (!r.Word(&version) || !r.Word(&signature)) return false;
    WORD count = 0;
    t.extended = version == 1 && signature == 0xFFFF;
    if (t.extended) {
        if (!r.Dword(&t.helpId) || !r.Dword(&t.exStyle) || !r.Dword(&t.style)) return false;
    } else {
        // An old template starts with its style.
        t.style = static_cast<DWORD>(version) | (static_cast<DWORD>(signature) << 16);
        if (!r.Dword(&t.exStyle)) return false;
    }
    if (!r.Word(&count) || !r.Short(&t.x) || !r.Short(&t.y) || !r.Short(&t.cx) || !r.Short(&t.cy))
        return false;
    if (!r.Name(&t.menu) || !r.Name(&t.className) || !r.Text(&t.title)) return false;
    if (t.style & 0x40u) {  // DS_SETFONT
        t.hasFont = true;
        if (!r.Word(&t.pointSize)) return false;
        if (t.extended && (!r.Word(&t.weight) || !r.Byte(&t.italic) || !r.Byte(&t.charset)))
            return false;
        if (!r.Text(&t.face)) return false;
    }
    t.items.reserve(count < 256 ? count : 256);
    for (WORD i = 0; i < count; ++i) {
        DialogItemTemplate item;
        if (!ReadItem(r, t.extended, &item)) return false;
        t.items.push_back(std::move(item));
    }
    *out = std::move(t);
    return true;
}

}  // namespace winsys
