// The program's resource archive: a ZIP archive appended to the program
// file, with the files of English at its top level and one folder per
// language ("de/resource.xml"). Localized files are found through the
// interface-language list (core/language.h); the message catalogue of the
// current language is loaded from it, and "resource.xml" gives the
// product's named strings.
//
// A file named like the program with the extension ".dat" may take the
// archive's place, but only when an administrator allows it: the DWORD
// value "AllowResourceFile" of HKLM\SOFTWARE\Vudozud\Global set to 1 (the
// archive feeds an elevated process with libraries, certificates and
// download addresses; a file dropped beside the program must not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/zip_file.h"

namespace Common {
namespace Resource {

// The archive for the program file at `path`: "<path without extension>.dat"
// when allowed and present, else the program file itself. Null when neither
// opens as an archive. A null path only looks up one message (so that the
// catalogue is loaded first) and gives null. Release with ReleaseDirectory.
archive_dir* OpenDirectory(const char16_t* path);
void ReleaseDirectory(archive_dir* dir);

// The ".dat" file tried for a program path: the path cut at the dot of its
// extension (a dot in a folder name does not count) plus ".dat".
std::u16string DataFilePath(const std::u16string& path);
// True when the registry allows a ".dat" file to replace the archive.
bool ResourceFileAllowed();

// Opens a localized file. With `language`, exactly that language's file
// ("en": the top level). Without, the first language of the list whose
// file exists, else the top-level file (reported as "en"). The code used is
// written to `used` (cut to `usedSize`). Null when no file opens. The file
// is released with CloseFile.
sized_input* OpenFile(archive_dir* dir, const char* name, const char* language,
                      char* used = nullptr, std::size_t usedSize = 0);
// Runs the lookup of OpenFile only for the language code it finds.
void FindFileLanguage(archive_dir* dir, const char* name, char* used, std::size_t usedSize);
void ProbeFile(archive_dir* dir, const char* name, const char* language, char* used,
               std::size_t usedSize);
// The whole file in a new buffer (free it with std::free), or null when it
// is missing, empty or unreadable.
unsigned char* ReadWholeFile(archive_dir* dir, const char* name, const char* language,
                             std::size_t* size);

// Operations on an opened file; false when the file holds an error.
bool ReadFile(sized_input* file, void* buffer, std::size_t length, std::size_t* count);
bool RewindFile(sized_input* file);
bool GetFileSize(sized_input* file, std::uint64_t* size);
// Takes the file's last error out: as UTF-8 text (free with std::free; the
// length without NUL in *length) or in the error byte form.
char* GetFileErrorText(sized_input* file, std::size_t* length);
unsigned char* TakeFileError(sized_input* file, std::size_t* size);
void CloseFile(sized_input* file);

// Named strings of an XML file of the form of "resource.xml" (a root whose
// "string" children carry a "name" attribute and a text), read in the
// current language and read again after each change of the language.
// Documents already read stay until the resource is freed, so texts
// handed out stay valid.
class XmlResource;
XmlResource* LoadXmlResource(archive_dir* dir, const char* name);
const char16_t* GetXmlText(XmlResource* resource, const char* name);
void FreeXmlResource(XmlResource* resource);

}  // namespace Resource

// The program file's full path (at most 260 characters).
std::u16string GetModuleFileName();
// The shared resource directory (do not release it), or null.
archive_dir* GetResourceDirectory();
// A resource file of the current language, whole (free with std::free), or
// null.
unsigned char* ReadResourceFile(const char* name, std::size_t* size);
// A readable file over a resource file of the current language, or null.
// Its failures carry the archive's error as their cause.
sized_input* OpenResourceFile(const char16_t* name);

// The message catalogue of the current language ("<module>.msg"): read and
// check it (size field, tag, and every slot inside the file).
bool ReadMessageCatalogueFile(std::vector<unsigned char>& catalogue);
// Makes the language catalogue current if it is acceptable, else the
// built-in one.
void LoadMessageCatalogue();
// The catalogue initialisation the first lookup runs and every change of
// the language runs again.
void InitMessageCatalogueOnce();
// The language code of the catalogue file found for the language list.
std::string GetMessageCatalogueLanguage();
// A message in the catalogue of exactly `locale`, without changing the
// current catalogue; the built-in text when that catalogue is not
// acceptable.
bool ReadMessageFromCatalogue(std::u16string& out, std::uint32_t message, const char* locale);
std::u16string GetMessageTextIn(std::uint32_t message, const char* locale);
// The codes of "locales" (comma-separated); empty when it is missing.
std::vector<std::string> GetAvailableLocales();

// A named string of "resource.xml": as text (throws Common::Error 25 "The
// string resource is not found." with the name as "token" when missing),
// or as a pointer (null when missing).
std::u16string GetStringResource(const char* name);
const char16_t* FindStringResource(const char* name);

namespace Detail {
// For tests: replaces the shared resource directory (adopting the
// reference; null forgets it) and drops the shared "resource.xml" loader.
void SetResourceDirectory(archive_dir* dir);
// For tests and test programs: replaces the language list and tells the
// observers, as a change of the language does.
void SetLanguageList(const std::vector<std::string>& languages);
}  // namespace Detail

}  // namespace Common
