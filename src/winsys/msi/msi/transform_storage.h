// The storage of transform files: the compound file that holds a
// transform's streams, the encoding of stream names and the database
// content that a transform is computed from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msi/objects.h"

namespace winsys::msi {

// The class id of a transform's root storage,
// {000C1082-0000-0000-C000-000000000046}, in its stored byte order.
inline constexpr guint8 kTransformClassId[16] = {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The name of the summary information stream.
inline constexpr char kSummaryStreamName[] = "\005SummaryInformation";

// Longest stream name of a compound file, in UTF-16 units.
inline constexpr std::size_t kMaxStreamName = 31;

// A GObject reference released with its holder.
template <class T>
struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

// The bytes of a UTF-8 text in a code page: the text as it is for 0
// (neutral) and 65001, else converted; false when the code page cannot
// hold it.
bool EncodeText(const std::string& utf8, int codepage, std::string* bytes);

struct StorageStream {
    std::string name;  // UTF-8, as the compound file's directory holds it
    std::string data;
};

// The stored name of a table's stream (`table` true: the names of tables
// and of the string pool) or of a binary value's stream ("Table.key1.key2"):
// pairs of the characters 0-9, A-Z, a-z, '.' and '_' are packed into one
// character, a single one of them into another; other characters stay.
// Tables get a leading mark. The result is UTF-8.
std::string EncodeStreamName(const std::string& utf8Name, bool table, std::size_t* units);

// Writes the streams into a new compound file with the transform class id:
// into a scratch file beside `hostPath`, which then replaces it, so that
// the target appears whole or not at all. False when any step fails.
bool WriteTransformFile(const std::string& hostPath, const std::vector<StorageStream>& streams);

// Reads every stream of the root storage of a transform file. False when
// the file cannot be read or is no compound file with the transform class
// id.
bool ReadTransformFile(const std::string& hostPath, std::vector<StorageStream>* streams);

}  // namespace winsys::msi
