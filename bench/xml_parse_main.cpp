// A program of this tree that reads one XML document with our parser and
// builds its tree: the whole-process side of bench_xml, beside xmllint
// --noout. It links the core library alone, as a small tool of the tree
// would.
#include <cstdio>

#include "core/xml_parser.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: xml_parse FILE\n");
        return 2;
    }
    xml_parser::host_file_input in(argv[1]);
    xml_parser::document doc;
    int line = 0, column = 0;
    if (!xml_parser::ParseDocument(doc, in, line, column) || !doc.Root()) {
        std::fprintf(stderr, "%s:%d:%d: not well-formed\n", argv[1], line, column);
        return 1;
    }
    return 0;
}
