// The ZIP archive reader: a ZIP archive in a random-access input (a plain
// ZIP file, or one appended to a program file and followed by other data)
// seen as a flat, read-only directory whose entries are listed, looked up
// by name and opened as readable streams.
//
// Every object keeps its last failure in its error slot (module-4 codes of
// core/byte_source.h) instead of throwing; calls then return null, false or
// 0 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "core/byte_source.h"

namespace Common {

// Names one entry independently of an iterator. Valid while a directory or
// an open entry of the same archive exists.
class archive_identifier {
public:
    virtual ~archive_identifier() = default;
    virtual archive_identifier* Clone() const = 0;
};

// Walks the entries of an archive in their stored order. Valid while a
// directory or an open entry of the same archive exists.
class archive_iterator : public xml_parser::stream_base, public ref_object {
public:
    // Moves to the next entry; past the last one it records "The end of the
    // file has been reached." and stays. False on failure.
    virtual bool Next() = 0;
    // A new identifier of the current entry (the caller deletes it).
    virtual archive_identifier* GetIdentifier() = 0;
    // The current entry's name, each stored byte widened to one unit.
    virtual std::u16string GetName() = 0;
    virtual std::uint64_t GetSize() = 0;            // uncompressed
    virtual std::uint64_t GetAllocationSize() = 0;  // compressed
};

// The directory of one archive.
class archive_dir : public xml_parser::stream_base, public ref_object {
public:
    virtual archive_iterator* GetIterator() = 0;
    // The first entry whose name matches (a-z fold to A-Z; "\" in the
    // request stands for "/"), or null with "The end of the file has been
    // reached." in this directory.
    virtual archive_iterator* GetIterator(const char16_t* name) = 0;
    virtual archive_iterator* GetIterator(const archive_identifier* id) = 0;
    // The stream of an entry. It is returned even when opening it failed:
    // the caller tests its error slot. Null only when the entry cannot be
    // named (failed iterator, null identifier, unknown name).
    virtual sized_input* OpenI(archive_iterator* it, unsigned options) = 0;
    virtual sized_input* OpenI(const archive_identifier* id, unsigned options) = 0;
    virtual sized_input* OpenI(const char16_t* name, unsigned options) = 0;
    // "." gives a second directory over the same archive; anything else
    // "The operation is not supported.".
    virtual archive_dir* OpenDir(const char16_t* name) = 0;
    // The directory holding `path`: the archive is flat, so always a second
    // directory over the same archive.
    virtual archive_dir* OpenContainingDir(const char16_t* path) = 0;
    virtual archive_iterator* GetSelfIterator() = 0;
    // 0 when `other` is this very object, 2 (unrelated) otherwise.
    virtual int Relation(const archive_dir* other) const = 0;
    // 0 when both name the same entry, 1 otherwise.
    virtual int CompareIdentifiers(const archive_identifier* a,
                                   const archive_identifier* b) const = 0;
};

// Opens the archive in `file`, taking over the caller's reference. Null
// when the archive cannot be read (the reason is not passed on).
archive_dir* OpenZipFile(random_input* file);

// As OpenZipFile, but a directory that failed to open is returned with its
// error in the slot (for callers that want the reason). Null only without a
// file.
archive_dir* OpenZipFileChecked(random_input* file);

}  // namespace Common
