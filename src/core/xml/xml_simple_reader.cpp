// The tree builder of the binary reader.
#include "core/assert.h"
#include "core/xml_reader.h"

namespace xml_parser {

namespace {
void ReportAssertion(const char* expression, int line) {
    Common::AssertFailed(expression, "core/xml/simple_reader", line);
}
}  // namespace

void binary_reader::BeginDocument() {
    tagStack.clear();
}

void binary_reader::EndDocument() {
    if (tagStack.size()) ReportAssertion("!tagStack.size()", __LINE__);
}

void binary_reader::StartElement(const std::string& name) {
    tag* t = new tag(name);
    if (!tagStack.empty())
        tagStack.back()->InsertChild(tagStack.back()->Text.size(), t);
    else
        Document_.SetRoot(t);
    tagStack.push_back(t);
}

void binary_reader::EndElement() {
    if (!tagStack.empty()) tagStack.pop_back();
}

void binary_reader::Attribute(const std::string& name, const std::u16string& value) {
    if (!tagStack.size()) {
        ReportAssertion("tagStack.size()", __LINE__);
        return;
    }
    tagStack.back()->Attributes.emplace(name, value);
}

void binary_reader::Text(const std::u16string& text) {
    if (!tagStack.size()) {
        ReportAssertion("tagStack.size()", __LINE__);
        return;
    }
    if (!tagStack.back()->Text.size()) {
        ReportAssertion("tagStack.back()->Text.size()", __LINE__);
        return;
    }
    tagStack.back()->Text.back() += text;
}

}  // namespace xml_parser
