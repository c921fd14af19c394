// Binary XML: the readers of layouts 1 and 2 and the layout-1 writer.
#include <cstring>
#include <unordered_map>

#include "core/assert.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/xml_reader.h"

WI_SOURCE_FILE("core/xml/binary");

namespace xml_parser {

namespace {

constexpr std::uint32_t kMessageFileCorrupted = 5003;
constexpr std::uint32_t kReadChunk = 64 * 1024;

void ReportAssertion(const char* expression, int line) {
    Common::AssertFailed(expression, "core/xml/binary", line);
}

void AppendVarint(std::string& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// UTF-8 bytes to UTF-16. The conversion stops at a NUL byte, so the text
// is converted between NULs and the NULs are kept as U+0000.
void DecodeText(std::u16string& out, const std::string& bytes) {
    out.clear();
    std::size_t start = 0;
    std::u16string part;
    for (;;) {
        std::size_t nul = bytes.find('\0', start);
        std::size_t end = nul == std::string::npos ? bytes.size() : nul;
        Core::DecodeUtf8(part, bytes.data() + start, end - start);
        out += part;
        if (nul == std::string::npos) return;
        out.push_back(u'\0');
        start = nul + 1;
    }
}

class binary_writer {
public:
    explicit binary_writer(output_stream& output) : Output_(output) {}

    void Name(const std::string& name) {
        auto found = Strings_.find(name);
        if (found != Strings_.end()) {
            AppendVarint(Buffer_, found->second);
            return;
        }
        std::uint32_t index = static_cast<std::uint32_t>(Strings_.size());
        Strings_.emplace(name, index);
        AppendVarint(Buffer_, index);
        AppendVarint(Buffer_, static_cast<std::uint32_t>(name.size()));
        Buffer_ += name;
    }

    void Text(const std::u16string& text) {
        // The conversion stops at U+0000, so the text is converted between
        // NULs and the NULs are written as bytes 0.
        Utf8_.clear();
        std::size_t start = 0;
        for (;;) {
            std::size_t nul = text.find(u'\0', start);
            std::size_t end = nul == std::u16string::npos ? text.size() : nul;
            Part_.clear();
            Core::EncodeUtf8(Part_, text.data() + start, end - start);
            Utf8_ += Part_;
            if (nul == std::u16string::npos) break;
            Utf8_.push_back('\0');
            start = nul + 1;
        }
        AppendVarint(Buffer_, static_cast<std::uint32_t>(Utf8_.size()));
        Buffer_ += Utf8_;
        if (Buffer_.size() >= kReadChunk) Flush();
    }

    void Element(const tag& t) {
        Name(t.Name);
        Buffer_.push_back(static_cast<char>(t.Attributes.size()));
        for (const auto& a : t.Attributes) {
            Name(a.first);
            Text(a.second);
        }
        // Hand-built trees may break the pieces invariant; the stream keeps
        // it (missing pieces are written empty, extra ones are dropped).
        const tag* tagp = &t;
        if (tagp->Text.size() != (tagp->Children.size() + 1))
            ReportAssertion("tag->Text.size() == (tag->Children.size() + 1)", __LINE__);
        static const std::u16string empty;
        AppendVarint(Buffer_, static_cast<std::uint32_t>(t.Children.size() + 1));
        Text(t.Text.empty() ? empty : t.Text[0]);
        for (std::size_t i = 0; i < t.Children.size(); ++i) {
            Element(*t.Children[i]);
            Text(i + 1 < t.Text.size() ? t.Text[i + 1] : empty);
        }
    }

    void Flush() {
        if (!Buffer_.empty() && Output_.IsOk()) Output_.WriteAll(Buffer_.data(), Buffer_.size());
        Buffer_.clear();
    }

    std::string& Buffer() { return Buffer_; }

private:
    output_stream& Output_;
    std::string Buffer_;
    std::string Utf8_;
    std::string Part_;
    std::unordered_map<std::string, std::uint32_t> Strings_;
};

// Whether every element fits the layout: at most 255 attributes.
bool FitsLayout(const tag& root) {
    std::vector<const tag*> pending{&root};
    while (!pending.empty()) {
        const tag* t = pending.back();
        pending.pop_back();
        if (t->Attributes.size() > 255) return false;
        for (const auto& c : t->Children) pending.push_back(c.get());
    }
    return true;
}

}  // namespace

bool xml_reader_core::Fail() {
    if (Input_.IsOk()) {
        Input_.SetLastError(Common::Error::ErrorWithText(
            WI_LOCATION_AT("xml_reader_core::Fail", __LINE__), kErrorFileCorrupted,
            Common::GetMessageText(kMessageFileCorrupted)));
    }
    return false;
}

bool xml_reader_core::Enter() {
    if (++Depth_ > kMaxDepth) {
        --Depth_;
        return Fail();
    }
    return true;
}

bool xml_reader_core::ReadByte(std::uint8_t& value) {
    value = 0;
    if (!Input_.IsOk()) return false;
    if (!Input_.ReadExact(&value, 1)) return false;
    ++Consumed_;
    return true;
}

bool xml_reader_core::ReadVarint(std::uint32_t& value) {
    value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        std::uint8_t b;
        if (!ReadByte(b)) return false;
        if (shift == 28 && (b & 0xF0) != 0) return Fail();  // more than 32 bits
        value |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return Fail();
}

bool xml_reader_core::ReadBytes(std::string& out, std::uint32_t length) {
    out.clear();
    if (length > kMaxBinaryString) return Fail();
    // Grows with what actually arrives, so a length that exceeds the input
    // costs no more memory than the input.
    while (out.size() < length && Input_.IsOk()) {
        std::size_t chunk = length - out.size();
        if (chunk > kReadChunk) chunk = kReadChunk;
        std::size_t old = out.size();
        out.resize(old + chunk);
        if (!Input_.ReadExact(&out[old], chunk)) return false;
        Consumed_ += chunk;
    }
    return Input_.IsOk();
}

bool xml_reader_core::ResolveString(std::uint32_t index, std::string& out) {
    auto found = Strings_.find(index);
    if (found != Strings_.end()) {
        out = found->second;
        return true;
    }
    if (Strings_.size() >= kMaxBinaryStrings) return Fail();
    std::uint32_t length;
    if (!ReadVarint(length) || !ReadBytes(out, length)) return false;
    Strings_.emplace(index, out);
    return true;
}

bool xml_reader_core::ReadString(std::string& out) {
    std::uint32_t index;
    return ReadVarint(index) && ResolveString(index, out);
}

bool xml_reader_core::ReadText(std::u16string& out, std::uint32_t length) {
    if (!ReadBytes(Bytes_, length)) return false;
    DecodeText(out, Bytes_);
    return true;
}

bool xml_reader_binary_old::ReadElement() {
    if (!Enter()) return false;
    bool ok = ReadBody();
    Leave();
    return ok;
}

bool xml_reader_binary_old::ReadBody() {
    std::string name;
    if (!ReadString(name)) return false;
    Receiver_.StartElement(name);
    std::uint8_t count;
    if (!ReadByte(count)) return false;
    std::u16string value;
    for (unsigned i = 0; i < count; ++i) {
        std::uint32_t length;
        if (!ReadString(name) || !ReadVarint(length) || !ReadText(value, length)) return false;
        Receiver_.Attribute(name, value);
    }
    std::uint32_t textCount;
    if (!ReadVarint(textCount)) return false;
    if (textCount == 0) {
        ReportAssertion("textCount", __LINE__);
        return Fail();
    }
    std::uint32_t length;
    if (!ReadVarint(length) || !ReadText(value, length)) return false;
    Receiver_.Text(value);
    for (std::uint32_t i = 1; i < textCount; ++i) {
        if (!ReadElement()) return false;
        if (!ReadVarint(length) || !ReadText(value, length)) return false;
        Receiver_.Text(value);
    }
    Receiver_.EndElement();
    return Input_.IsOk();
}

bool xml_reader_binary_new::ReadTextItem() {
    std::uint32_t length;
    if (!ReadVarint(length)) return false;
    if (length & 1) {
        if (!ReadBytes(Bytes_, (length - 1) / 2)) return false;
        Receiver_.NarrowText(Bytes_);
        return true;
    }
    std::u16string text;
    if (!ReadText(text, length / 2)) return false;
    Receiver_.Text(text);
    return true;
}

bool xml_reader_binary_new::ReadElement() {
    if (!Enter()) return false;
    bool ok = ReadBody();
    Leave();
    return ok;
}

bool xml_reader_binary_new::ReadBody() {
    std::uint32_t index;
    if (!ReadVarint(index) || index == 0) return false;
    std::string name;
    if (!ResolveString(index, name)) return false;
    Receiver_.StartElement(name);
    std::u16string value;
    for (;;) {
        if (!ReadVarint(index)) return false;
        if (index == 0) break;
        std::uint32_t textLength;
        if (!ResolveString(index, name) || !ReadVarint(textLength)) return false;
        if ((textLength & 1) != 0) {
            ReportAssertion("(textLength & 1) == 0", __LINE__);
            return Fail();
        }
        if (!ReadText(value, textLength / 2)) return false;
        Receiver_.Attribute(name, value);
    }
    if (!ReadTextItem()) return false;
    while (ReadElement()) {
        if (!ReadTextItem()) return false;
    }
    if (!Input_.IsOk()) return false;
    Receiver_.EndElement();
    return true;
}

bool ReadBinaryDocument(document& doc, input_stream& input, std::uint64_t* consumed) {
    std::uint8_t version[2];
    if (consumed) *consumed = 0;
    if (!input.ReadExact(version, 2)) return false;
    binary_reader builder(doc);
    std::unique_ptr<xml_reader_core> reader;
    if (version[0] == 1)
        reader = std::make_unique<xml_reader_binary_old>(input, builder);
    else if (version[0] == 2)
        reader = std::make_unique<xml_reader_binary_new>(input, builder);
    else
        return false;
    builder.BeginDocument();
    reader->ReadElement();
    if (consumed) *consumed = 2 + reader->Consumed();
    // A stream that broke off leaves elements open; only a complete read
    // closes the document.
    if (input.IsOk()) builder.EndDocument();
    return input.IsOk();
}

void WriteBinaryDocument(const tag& root, output_stream& output) {
    if (!FitsLayout(root)) {
        if (output.IsOk()) {
            output.SetLastError(Common::Error::ErrorWithText(
                WI_LOCATION_AT("WriteBinaryDocument", __LINE__), kErrorFileCorrupted,
                Common::GetMessageText(kMessageFileCorrupted)));
        }
        return;
    }
    binary_writer w(output);
    w.Buffer() += "BXML";
    w.Buffer().push_back(1);
    w.Buffer().push_back(1);
    w.Element(root);
    w.Flush();
}

}  // namespace xml_parser
