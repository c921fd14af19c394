// The byte form of an error chain and the rebuilt record kind.
//
// Byte form, little-endian, no padding: 0x01, then per record: u32 code,
// u64 location code, UTF-8 text NUL, parameters (name NUL, then "A" text
// NUL, "W" UTF-8 text NUL or "N" u64), "$file"/"$func" (A) and "$line"
// (N), and an empty name ending the record.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "error/record_kinds.h"

namespace Common {

DynamicBuffer::~DynamicBuffer() {
    std::free(data_);
}

// Appends n bytes, or n zero bytes when `bytes` is null. A failed write frees the storage and
// empties the buffer, so what was written before is lost as well and a caller has to stop at the
// first false.
bool DynamicBuffer::Write(const void* bytes, std::size_t n) {
    if (n == 0) return true;
    if (n > SIZE_MAX - size_) {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
        return false;
    }
    if (size_ + n > capacity_) {
        // Starts at 64 and doubles until the data fits: with 60 bytes held, 10 more take the
        // capacity from 64 to 128. Where doubling would overflow, the exact need is taken.
        std::size_t cap = capacity_ ? capacity_ : 64;
        while (cap < size_ + n) cap = cap > SIZE_MAX / 2 ? size_ + n : cap * 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(data_, cap));
        if (!grown) {
            // A failed realloc leaves the old block allocated, so it must be freed before the
            // pointer is dropped.
            std::free(data_);
            data_ = nullptr;
            size_ = capacity_ = 0;
            return false;
        }
        data_ = grown;
        capacity_ = cap;
    }
    if (bytes)
        std::memcpy(data_ + size_, bytes, n);
    else
        std::memset(data_ + size_, 0, n);
    size_ += n;
    return true;
}

// Overwrites bytes already written and never extends the buffer. Comparing n with size_ - offset
// avoids a sum that could overflow: at size 10 and offset 8, n = 3 is refused because 3 > 2.
bool DynamicBuffer::WriteAt(std::size_t offset, const void* bytes, std::size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(data_ + offset, bytes, n);
    return true;
}

unsigned char* DynamicBuffer::Release() {
    unsigned char* d = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return d;
}

namespace {

// Shifting makes the result independent of the host's byte order: 0x0102 in 4 bytes gives 02 01 00
// 00. `bytes` must not exceed 8, the size of buf.
bool WriteLE(DynamicBuffer& b, std::uint64_t v, int bytes) {
    unsigned char buf[8];
    for (int i = 0; i < bytes; ++i) buf[i] = static_cast<unsigned char>(v >> (8 * i));
    return b.Write(buf, static_cast<std::size_t>(bytes));
}

bool WriteText(DynamicBuffer& b, const std::string& s) {
    return b.Write(s.c_str(), s.size() + 1);
}

// --- The rebuilt kind ------------------------------------------------------
// Behind the header: u32 distance to the name list, one u32 distance per
// parameter to its typed value, then the UTF-16 text, the name list and
// the values (type letter, then the value; wide values are UTF-16).

const unsigned char* Base(const ErrorRecord* r) {
    return reinterpret_cast<const unsigned char*>(r);
}

std::uint32_t Table(const ErrorRecord* r, std::size_t i) {
    std::uint32_t v;
    std::memcpy(&v, Base(r) + sizeof(ErrorRecord) + 4 * i, 4);
    return v;
}

const char* NameList(const ErrorRecord* r) {
    return reinterpret_cast<const char*>(Base(r) + Table(r, 0));
}

// The typed value of parameter `name`, or null.
const unsigned char* FindValue(const ErrorRecord* r, const char* name) {
    if (!name || !*name) return nullptr;
    const char* list = NameList(r);
    std::size_t len = std::strlen(name);
    std::size_t index = 0;
    // Counts the names while walking them, because a name's position selects its table entry. In
    // "a,bc,d" the name "bc" fails against the first piece, matches the second at index 1 and so
    // reads table entry 2. Comparing lengths first keeps "b" from matching "bc".
    for (const char* p = list;;) {
        const char* comma = std::strchr(p, ',');
        std::size_t n = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        if (n == len && std::memcmp(p, name, len) == 0) return Base(r) + Table(r, 1 + index);
        if (!comma) return nullptr;
        p = comma + 1;
        ++index;
    }
}

void RebuiltGetText(const ErrorRecord* r, std::u16string& out) {
    out = reinterpret_cast<const char16_t*>(Base(r) + r->text);
}

std::uint64_t RebuiltGetNumber(const ErrorRecord* r, const char* name) {
    const unsigned char* v = FindValue(r, name);
    if (!v || *v != 'N') return 0;
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x |= static_cast<std::uint64_t>(v[1 + i]) << (8 * i);
    return x;
}

// A stored "$module" wins, so a record read from bytes reports the module name written there. The
// default is asked only when the record has no parameter of that name; a parameter of another type
// gives null.
const char* RebuiltGetString(const ErrorRecord* r, const char* name) {
    const unsigned char* v = FindValue(r, name);
    if (v && *v == 'A') return reinterpret_cast<const char*>(v + 1);
    if (!v) return Detail::DefaultGetString(r, name);
    return nullptr;
}

const char16_t* RebuiltGetWideString(const ErrorRecord* r, const char* name) {
    const unsigned char* v = FindValue(r, name);
    if (!v || *v != 'W') return nullptr;
    return reinterpret_cast<const char16_t*>(v + 2);  // the letter, one pad byte
}

const char* RebuiltGetParamNames(const ErrorRecord* r) {
    return NameList(r);
}

// The flat operations fit because text, names and values lie in the record's single block and are
// found by distance, so a byte copy stays valid at another address.
const ErrorRecordOps kRebuiltOps{
    Detail::DestroyFlatRecord, Detail::CloneFlatRecord, RebuiltGetText,      RebuiltGetNumber,
    RebuiltGetString,          RebuiltGetWideString,    RebuiltGetParamNames};

struct ParsedParam {
    std::string name;
    char type;
    std::string narrow;
    std::u16string wide;
    std::uint64_t number = 0;
};

// Computes the whole layout, then allocates once and fills it. With a header of H bytes, the text
// "hi", a number a and a narrow b = "x": the table takes 12 bytes, the text starts at H + 12, the
// names "a,b" at H + 18, value a at H + 22 and value b at H + 31. A new record comes back with a
// reference count of 0, and its holder must add the first reference.
ErrorRecord* MakeRebuilt(std::uint32_t code, const ErrorLocation& location,
                         const std::u16string& text, const std::vector<ParsedParam>& params) {
    std::string names;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i) names += ',';
        names += params[i].name;
    }
    std::size_t size = sizeof(ErrorRecord) + 4 * (1 + params.size());
    size = (size + 1) & ~std::size_t(1);
    std::size_t textAt = size;
    size += 2 * (text.size() + 1);
    std::size_t namesAt = size;
    size += names.size() + 1;
    std::vector<std::size_t> valueAt;
    for (const ParsedParam& p : params) {
        // An even start plus the pad byte after the letter puts the UTF-16 text itself at an even
        // distance.
        if (p.type == 'W') size = (size + 1) & ~std::size_t(1);
        valueAt.push_back(size);
        if (p.type == 'A')
            size += 1 + p.narrow.size() + 1;
        else if (p.type == 'W')
            size += 2 + 2 * (p.wide.size() + 1);
        else
            size += 1 + 8;
    }
    size = (size + 7) & ~std::size_t(7);
    // Distances and the size field are 32 bits wide; the narrowing casts below lose nothing
    // because of this check.
    if (size > 0xFFFFFFFFu) return Detail::OutOfMemoryRecord();
    auto* mem = static_cast<unsigned char*>(Detail::AllocateRecord(size));
    if (!mem) return Detail::OutOfMemoryRecord();
    std::memset(mem, 0, size);
    auto* r = reinterpret_cast<ErrorRecord*>(mem);
    r->code = code;
    r->ops = &kRebuiltOps;
    r->location = location;
    r->size = static_cast<std::uint32_t>(size);
    r->text = textAt;
    auto put32 = [&](std::size_t i, std::size_t v) {
        auto x = static_cast<std::uint32_t>(v);
        std::memcpy(mem + sizeof(ErrorRecord) + 4 * i, &x, 4);
    };
    put32(0, namesAt);
    std::memcpy(mem + textAt, text.c_str(), 2 * (text.size() + 1));
    std::memcpy(mem + namesAt, names.c_str(), names.size() + 1);
    for (std::size_t i = 0; i < params.size(); ++i) {
        put32(1 + i, valueAt[i]);
        unsigned char* v = mem + valueAt[i];
        const ParsedParam& p = params[i];
        v[0] = static_cast<unsigned char>(p.type);
        if (p.type == 'A') {
            std::memcpy(v + 1, p.narrow.c_str(), p.narrow.size() + 1);
        } else if (p.type == 'W') {
            std::memcpy(v + 2, p.wide.c_str(), 2 * (p.wide.size() + 1));
        } else {
            for (int k = 0; k < 8; ++k) v[1 + k] = static_cast<unsigned char>(p.number >> (8 * k));
        }
    }
    return r;
}

// The interning set of source-file and function names read from byte
// forms. Bounded, so that a stream of distinct names cannot grow it
// without end; past the bound new names are not kept.
constexpr std::size_t kMaxInterned = 65536;
std::mutex g_internLock;
std::set<std::string>& Interned() {
    static auto* s = new std::set<std::string>;
    return *s;
}

// The returned pointer stays valid for the rest of the process: the set is never freed, nothing is
// erased, and std::set does not move its elements on insertion. A full set still finds the names
// it holds; a new one gives "?".
const char* Intern(const std::string& text) {
    std::lock_guard<std::mutex> g(g_internLock);
    auto& set = Interned();
    auto it = set.find(text);
    if (it != set.end()) return it->c_str();
    if (set.size() >= kMaxInterned) return "?";
    return set.insert(text).first->c_str();
}

// A bounds-checked cursor over bytes it does not own. pos_ never passes n_, so Left cannot wrap,
// and a read that fails leaves the position where it was.
class Reader {
public:
    Reader(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
    std::size_t Left() const { return n_ - pos_; }
    bool U32(std::uint32_t& v) {
        std::uint64_t x;
        if (!Le(x, 4)) return false;
        v = static_cast<std::uint32_t>(x);
        return true;
    }
    bool Le(std::uint64_t& v, int bytes) {
        if (Left() < static_cast<std::size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p_[pos_ + i]) << (8 * i);
        pos_ += static_cast<std::size_t>(bytes);
        return true;
    }
    bool Byte(char& c) {
        if (!Left()) return false;
        c = static_cast<char>(p_[pos_++]);
        return true;
    }
    // A NUL-terminated text inside the buffer.
    bool Text(std::string& s) {
        const void* nul = std::memchr(p_ + pos_, 0, Left());
        if (!nul) return false;
        std::size_t len = static_cast<const unsigned char*>(nul) - (p_ + pos_);
        s.assign(reinterpret_cast<const char*>(p_ + pos_), len);
        pos_ += len + 1;
        return true;
    }

private:
    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

}  // namespace

bool Error::SerializeChain(DynamicBuffer& b, const ErrorRecord* head) {
    unsigned char version = 0x01;
    if (!b.Write(&version, 1)) return false;
    for (const ErrorRecord* r = head; r; r = r->next) {
        std::u16string text;
        r->ops->GetText(r, text);
        if (!WriteLE(b, r->code, 4) || !WriteLE(b, r->location.code, 8) ||
            !WriteText(b, Core::ConvertToUtf8(text)))
            return false;
        std::vector<std::string> names;
        Split(r->ops->GetParamNames(r), ',', names);
        for (const std::string& name : names) {
            // An empty name would read back as the end of the record.
            if (name.empty()) continue;
            if (!WriteText(b, name)) return false;
            // The type is found by trying the getters in turn. A text parameter without a value
            // answers null to both text getters and is therefore written as "N" with 0.
            if (const char* s = r->ops->GetString(r, name.c_str())) {
                if (!b.Write("A", 1) || !WriteText(b, s)) return false;
            } else if (const char16_t* w = r->ops->GetWideString(r, name.c_str())) {
                if (!b.Write("W", 1) || !WriteText(b, Core::ConvertToUtf8(w))) return false;
            } else {
                if (!b.Write("N", 1) || !WriteLE(b, r->ops->GetNumber(r, name.c_str()), 8))
                    return false;
            }
        }
        // Seven bytes are five of name, the NUL and the type letter. The length is given
        // explicitly because the literal has a NUL inside.
        if (r->location.file && (!b.Write("$file\0A", 7) || !WriteText(b, r->location.file)))
            return false;
        if (r->location.function &&
            (!b.Write("$func\0A", 7) || !WriteText(b, r->location.function)))
            return false;
        if (r->location.line != 0 && (!b.Write("$line\0N", 7) || !WriteLE(b, r->location.line, 8)))
            return false;
        if (!b.Write(nullptr, 1)) return false;
    }
    return true;
}

// The caller frees the result with std::free. When a write fails, the emptied buffer makes the
// result null and the size 0.
unsigned char* Error::Serialize(std::size_t* size) const {
    DynamicBuffer b;
    SerializeChain(b, head_);
    if (size) *size = b.Size();
    return b.Release();
}

// Reading stops at the first incomplete or malformed record, and the records before it are kept.
// Null, empty or differently versioned input gives an empty Error.
Error Error::Deserialize(const void* bytes, std::size_t size) {
    if (!bytes || size == 0 || static_cast<const unsigned char*>(bytes)[0] != 0x01) return Error();
    Reader in(static_cast<const unsigned char*>(bytes) + 1, size - 1);
    std::vector<ErrorRecord*> records;
    // Twelve bytes are the code and the location code, so the two reads below cannot fail.
    while (in.Left() >= 12) {
        std::uint32_t code = 0;
        std::uint64_t location = 0;
        in.U32(code);
        in.Le(location, 8);
        if (code == 0) break;
        std::string text8;
        std::u16string text;
        if (!in.Text(text8) || !Core::DecodeUtf8(text, text8.data(), text8.size())) break;
        ErrorLocation loc;
        loc.code = location;
        std::vector<ParsedParam> params;
        bool complete = false;
        for (;;) {
            ParsedParam p;
            if (!in.Text(p.name)) break;
            if (p.name.empty()) {
                complete = true;
                break;
            }
            if (p.name.find(',') != std::string::npos) break;  // would corrupt the name list
            if (!in.Byte(p.type)) break;
            if (p.type == 'A') {
                if (!in.Text(p.narrow)) break;
            } else if (p.type == 'W') {
                std::string utf8;
                if (!in.Text(utf8)) break;
                Core::DecodeUtf8(p.wide, utf8.data(), utf8.size());
            } else if (p.type == 'N') {
                if (!in.Le(p.number, 8)) break;
            } else {
                break;
            }
            // These names return to the location instead of the parameter list, so writing the
            // record again emits them once. They are interned because the location keeps bare
            // pointers, while p.narrow ends with this pass of the loop.
            if (p.type == 'A' && p.name == "$file")
                loc.file = Intern(p.narrow);
            else if (p.type == 'A' && p.name == "$func")
                loc.function = Intern(p.narrow);
            else if (p.type == 'N' && p.name == "$line")
                loc.line = static_cast<std::uint32_t>(p.number);
            else
                params.push_back(std::move(p));
        }
        if (!complete) break;
        records.push_back(MakeRebuilt(code, loc, text, params));
    }
    // Link head first; the shared out-of-memory record ends the chain.
    Error result;
    ErrorRecord* tail = nullptr;
    std::size_t i = 0;
    for (; i < records.size(); ++i) {
        ErrorRecord* r = records[i];
        if (!tail) {
            result = Adopt(r);
        } else {
            // This reference belongs to the previous record's next field; Release gives it back
            // when it destroys that record.
            Detail::AddRef(r);
            tail->next = r;
        }
        tail = r;
        if (r == Detail::OutOfMemoryRecord()) break;
    }
    // Records left unlinked still have a count of 0, so they are destroyed directly; Release would
    // wrap the count and destroy nothing. After a full pass i is already beyond the end and the
    // loop does not run.
    for (++i; i < records.size(); ++i)
        if (records[i] != Detail::OutOfMemoryRecord()) records[i]->ops->Destroy(records[i]);
    return result;
}

}  // namespace Common
