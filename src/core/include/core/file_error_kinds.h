// Record kinds of the file system layer: a failed Windows function's name
// and the path of the entry concerned, beside the record's text.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace Common {

// Parameters "function,$module": the narrow name of the failed function.
Error ErrorWithFunction(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                        const char* function);
// Parameters "path,$module": the UTF-16 path of the entry.
Error ErrorWithPath(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                    const char16_t* path);
// Parameters "function,path,$module".
Error ErrorWithFunctionPath(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                            const char* function, const char16_t* path);
// Parameters "path1,path2,$module": the two paths of a rename or copy.
Error ErrorWithPaths(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                     const char16_t* path1, const char16_t* path2);

}  // namespace Common
