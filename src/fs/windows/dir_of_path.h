// The directory part of a path, as the Windows directories open it.
#pragma once

#include <cstddef>
#include <string>

// Opens everything up to the last '\', '/' or ':' of *path with `open`
// (a path without one opens "."), and on success moves *path to the name
// after it.
template <class Open>
auto OpenDirectoryPart(const char16_t** path, Open&& open) {
    const char16_t* p = *path;
    const char16_t* last = nullptr;
    for (const char16_t* q = p; *q; ++q)
        if (*q == u'\\' || *q == u'/' || *q == u':') last = q;
    if (last == nullptr) return open(u".");
    std::u16string prefix(p, static_cast<std::size_t>(last - p + 1));
    auto* dir = open(prefix.c_str());
    if (dir) *path = last + 1;
    return dir;
}
