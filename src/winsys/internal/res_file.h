// Compiled resource files (.res) and the program's own resources.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/dialog_template.h"
#include "winsys/base.h"

namespace winsys {

struct ResRecord {
    TemplateName type;  // text names upper-case, as Windows compares them
    TemplateName name;
    WORD language = 0;
    std::vector<BYTE> data;
};

// The records of a .res file (its leading empty record left out); false
// when a header or its data runs past the end or is malformed.
bool ParseResFile(const void* data, size_t size, std::vector<ResRecord>* out);

// The bytes from `p` to the end of the program resource holding it; 0 when
// it lies in none.
size_t ResourceBytesFrom(const void* p);

}  // namespace winsys
