// Storage extents of the used areas of a virtual disk: the extent record,
// its sort order, and the operations that lay the per-file extent lists of
// a disk's file chain on top of each other (the upper file wins wherever it
// has data) and merge touching runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace Virtualization {

// The storage an extent lies on: the kind of storage description that
// produced it and the storage's identifier.
struct ExtentStorage {
    std::int32_t Type = 0;
    std::u16string Id;

    bool operator==(const ExtentStorage&) const = default;
};

struct ExtentRange {
    std::uint64_t Start = 0;
    std::uint64_t Length = 0;

    bool operator==(const ExtentRange&) const = default;
};

// A run of the disk's logical address space mapped to a run on a storage.
// `PhysicalStart` is the storage address that holds `LogicalExtent.Start`.
struct DiskExtent {
    ExtentStorage Storage;
    ExtentRange LogicalExtent;
    std::uint64_t PhysicalStart = 0;

    bool operator==(const DiskExtent&) const = default;
};

// The identity and geometry of one disk file. The extent operations copy
// it as a whole and never look into it.
struct DiskLayoutHeader {
    std::u16string Path;
    std::uint32_t SectorSize = 0;
    std::uint64_t LastSector = 0;
    std::uint64_t CapacityInBytes = 0;
    std::uint8_t SectorsPerTrack = 0;
    std::uint8_t Heads = 0;
    std::uint64_t Cylinders = 0;

    bool operator==(const DiskLayoutHeader&) const = default;
};

// The used areas of one disk file (or of a whole chain once combined): a
// valid list is sorted by ExtentLess and its runs do not overlap.
struct DiskLayout : DiskLayoutHeader {
    std::vector<DiskExtent> Extents;
};

// The logical end of an extent; an extent whose end would pass 2^64 ends
// at 2^64 - 1.
std::uint64_t ExtentEnd(const DiskExtent& extent);

// Logical start, length, storage id (UTF-16 code units, a prefix first),
// storage type (signed), physical start: the first key that differs decides.
bool ExtentLess(const DiskExtent& a, const DiskExtent& b);
void SortExtents(std::vector<DiskExtent>& extents);

// Cuts the extent so that it starts at `base` at the earliest, the physical
// start following the logical one. False (and `out` untouched) when `base`
// is at or past the extent's end, or when the physical start would pass
// 2^64: then nothing of the extent is left at or after `base`.
bool TrimExtentStart(const DiskExtent& extent, std::uint64_t base, DiskExtent& out);

// The union of both lists; where they overlap the upper list's data is kept
// and the lower list only fills the gaps. The result has the upper header
// (the lower one when the upper list has no extents).
DiskLayout OverlayExtents(const DiskLayout& upper, const DiskLayout& lower);

// The layouts of a file chain, the newest file first, overlaid and merged.
DiskLayout CombineLayers(const std::vector<DiskLayout>& layers);

// Merges runs that touch both logically and physically on the same storage
// identifier, in place; the vector's capacity shrinks to its size.
void MergeAdjacentExtents(std::vector<DiskExtent>& extents);

// The low 16 bits of the "code" of the first system-code record (0xFFF0)
// in the error's chain, or 0 when there is none.
std::uint16_t GetErrorCodeAttribute(const Common::Error& error);

}  // namespace Virtualization
