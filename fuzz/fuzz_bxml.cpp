// libFuzzer target of the binary XML reader: the input follows the magic,
// so every run exercises the readers of both layouts; any stream is read
// without harm, and a tree that was read writes out and reads back the
// same in binary form. (Names from a stream need not be text XML names,
// so the text form is not checked here.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/xml_parser.h"

namespace {

std::string Binary(const xml_parser::document& doc) {
    xml_parser::string_output out;
    xml_parser::WriteDocument(doc, out, xml_parser::WRITE_BINARY);
    return out.Data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Broken stream invariants are reported as assertions; keep them quiet.
    setenv("VORODOD_IVOR_EDUDOV", "none", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes = "BXML" + std::string(reinterpret_cast<const char*>(data), size);
    xml_parser::document doc;
    xml_parser::memory_input in(bytes.data(), bytes.size());
    int line = 0, column = 0;
    bool ok = xml_parser::ParseDocument(doc, in, line, column);
    if (!ok || doc.Root() == nullptr) return 0;
    std::string once = Binary(doc);
    if (once.empty()) return 0;  // more than 255 attributes cannot be written
    xml_parser::document back;
    xml_parser::memory_input again(once.data(), once.size());
    if (!xml_parser::ParseDocument(back, again, line, column) || Binary(back) != once) std::abort();
    return 0;
}
