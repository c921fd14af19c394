// Catalogue texts for the file, ZIP and resource code, which also runs
// while the first lookup of the process loads the language catalogue.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace Common::Detail {

// Marks the current thread as loading the message catalogue for the whole
// scope (scopes nest).
class CatalogueLoadingScope {
public:
    CatalogueLoadingScope();
    ~CatalogueLoadingScope();
    CatalogueLoadingScope(const CatalogueLoadingScope&) = delete;
    CatalogueLoadingScope& operator=(const CatalogueLoadingScope&) = delete;
};
bool CatalogueLoadingOnThisThread();

// GetMessageText, or the built-in text while this thread loads the
// catalogue (a lookup then would wait for the load that runs it).
const char16_t* SafeMessageText(std::uint32_t number);

// A module-4 error with its catalogue text.
Error FileError(const ErrorLocation& location, std::uint32_t code);

}  // namespace Common::Detail
