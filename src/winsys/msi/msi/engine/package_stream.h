// A stream of an installer package read in place: the embedded cabinets
// are extracted from it block by block, never held whole in memory.
#pragma once

#include <string>

#include "winsys/base.h"

// glib's stream type (gio/gio.h), which the including file may not need.
typedef struct _GInputStream GInputStream;

namespace winsys::msi::engine {

// A seekable input stream over the stream `name` (as the _Streams table
// names it) of the package at `hostPath`; null when the package or the
// stream cannot be opened. The caller unrefs it.
GInputStream* OpenPackageStream(const std::string& hostPath, const std::u16string& name);

}  // namespace winsys::msi::engine
