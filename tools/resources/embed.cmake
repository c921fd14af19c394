# Writes the bytes of IN as a C++ source defining ProgramResourceBytes and
# ProgramResourceSize (tools/resources/program_resources.h).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp
     "// Made from the compiled resource file; do not edit.\n"
     "#include \"program_resources.h\"\n\n"
     "namespace {\nconst unsigned char kBytes[] = {${bytes}};\n}  // namespace\n\n"
     "const unsigned char* ProgramResourceBytes() {\n    return kBytes;\n}\n\n"
     "std::size_t ProgramResourceSize() {\n    return ${size};\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
