// The element of the XML document model.
#include <cstdlib>

#include "core/xml_parser.h"

namespace Common {

std::string WideToAscii(const std::u16string& text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
    return out;
}

}  // namespace Common

namespace xml_parser {

tag::tag(std::string name) : Name(std::move(name)), Text(1) {}

tag::~tag() {
    // Children of children go first, iteratively, so that a deep tree built
    // by hand does not exhaust the stack on destruction.
    std::vector<std::unique_ptr<tag>> pending = std::move(Children);
    while (!pending.empty()) {
        std::unique_ptr<tag> t = std::move(pending.back());
        pending.pop_back();
        for (auto& c : t->Children) pending.push_back(std::move(c));
        t->Children.clear();
    }
}

tag* tag::FindChild(const std::string& name) const {
    for (const auto& c : Children)
        if (c->Name == name) return c.get();
    return nullptr;
}

std::string tag::GetAttribute(const std::string& name, const std::string& def) const {
    auto it = Attributes.find(name);
    if (it == Attributes.end()) return def;
    return Common::WideToAscii(it->second);
}

long tag::GetIntAttribute(const std::string& name, long def) const {
    auto it = Attributes.find(name);
    if (it == Attributes.end()) return def;
    std::string value = Common::WideToAscii(it->second);
    return std::strtol(value.c_str(), nullptr, 10);
}

void tag::InsertChild(std::size_t k, tag* child) {
    child->Parent = this;
    std::unique_ptr<tag> owned(child);
    if (k > Text.size()) k = Text.size();
    if (k == 0) {
        Children.insert(Children.begin(), std::move(owned));
        Text.insert(Text.begin(), std::u16string());
    } else {
        Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(k - 1), std::move(owned));
        Text.insert(Text.begin() + static_cast<std::ptrdiff_t>(k), std::u16string());
    }
}

}  // namespace xml_parser
