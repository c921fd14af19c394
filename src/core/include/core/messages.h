// The message catalogue: numbered UTF-16 texts, the built-in English copy
// and the process-wide current catalogue.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Common {

// Catalogue format: u32 total size, u32 tag, one self-relative u32 slot per
// message number N at byte offset 4N, then NUL-terminated UTF-16LE texts.
constexpr std::uint32_t kCatalogueTag = 5451;
constexpr std::uint32_t kFirstMessage = 2;
constexpr std::uint32_t kLastMessage = 5447;
constexpr std::size_t kCatalogueTextsOffset = 4 * (kLastMessage + 1);

// The text of message `number` in the current catalogue. The pointer stays
// valid for the whole process. A number outside the catalogue gives "".
// The first call leaves the thread's last Windows error as it was.
const char16_t* GetMessageText(std::uint32_t number);

// Start and total size of the current catalogue (null/0 before the first
// lookup).
const unsigned char* CurrentCatalogue(std::size_t* size);
bool IsInCurrentCatalogue(const void* p);

// The built-in English catalogue.
const unsigned char* BuiltinCatalogue(std::size_t* size);

// Checks a catalogue image: size field equal to `size`, the tag, and every
// slot pointing at a NUL-terminated text inside the image.
bool IsValidCatalogue(const void* data, std::size_t size);

// Makes a copy of a valid catalogue image current; the copy is retained
// until the process ends. False (nothing changed) for an invalid image.
bool InstallCatalogue(const void* data, std::size_t size);
// Makes the built-in catalogue current again.
void InstallBuiltinCatalogue();

// The one-time catalogue initialisation run by the first lookup (the
// language catalogue loader sets it); without it the built-in catalogue is
// current.
using CatalogueInitializer = void (*)();
void SetCatalogueInitializer(CatalogueInitializer init);

namespace Detail {
// For tests: forget that the initialisation has run.
void ResetMessageCatalogueState();
}  // namespace Detail

}  // namespace Common
