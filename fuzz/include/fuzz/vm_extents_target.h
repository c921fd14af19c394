// The body of the extent-algebra fuzz target; the unit tests replay its
// seed corpus through it.
//
// The first byte chooses the reading. Valid lists: each 4-byte record
// (selector, gap, length, physical) adds an extent after the last one of
// its layer, or starts a new layer; the combination must then be sorted,
// free of overlaps and cover exactly the union of the inputs. Raw lists:
// 25-byte records of arbitrary 64-bit values, which may overlap, wrap or be
// empty; the operations must end with a bounded result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "vm/extents.h"

namespace fuzz {

namespace extents_detail {

using Run = std::pair<std::uint64_t, std::uint64_t>;  // [start, end)

inline std::vector<Run> Union(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end());
    std::vector<Run> out;
    for (const Run& r : runs) {
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

inline void Require(bool condition) {
    if (!condition) std::abort();
}

// Sorted by start, no overlaps, nothing empty.
inline void RequireValid(const std::vector<Virtualization::DiskExtent>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        Require(list[i].LogicalExtent.Length != 0);
        if (i) Require(Virtualization::ExtentEnd(list[i - 1]) <= list[i].LogicalExtent.Start);
    }
}

inline std::vector<Run> RunsOf(const std::vector<Virtualization::DiskLayout>& layers) {
    std::vector<Run> runs;
    for (const auto& layer : layers)
        for (const auto& e : layer.Extents)
            runs.emplace_back(e.LogicalExtent.Start, Virtualization::ExtentEnd(e));
    return Union(std::move(runs));
}

inline std::uint64_t Read64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void ValidLists(const std::uint8_t* data, std::size_t size) {
    static const char16_t* const ids[] = {u"naa.1", u"naa.2", u"t10.3", u""};
    std::vector<Virtualization::DiskLayout> layers(1);
    std::uint64_t at = 0;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const std::uint8_t selector = data[i];
        if (selector == 0xFF) {
            layers.emplace_back();
            at = 0;
            continue;
        }
        Virtualization::DiskExtent e;
        e.Storage.Type = selector % 4;
        e.Storage.Id = ids[selector % 4];
        e.LogicalExtent.Start = at + data[i + 1] % 16;
        e.LogicalExtent.Length = 1 + data[i + 2];
        e.PhysicalStart = (selector & 0x10) ? e.LogicalExtent.Start : data[i + 3] * 64u;
        at = e.LogicalExtent.Start + e.LogicalExtent.Length;
        layers.back().Extents.push_back(e);
    }
    std::size_t total = 0;
    for (const auto& layer : layers) total += layer.Extents.size();

    const Virtualization::DiskLayout combined = Virtualization::CombineLayers(layers);
    RequireValid(combined.Extents);
    Require(combined.Extents.size() <= 2 * total + 1);
    Require(RunsOf({combined}) == RunsOf(layers));

    if (layers.size() >= 2) {
        const auto overlay = Virtualization::OverlayExtents(layers[0], layers[1]);
        RequireValid(overlay.Extents);
        Require(overlay.Extents.size() <=
                2 * (layers[0].Extents.size() + layers[1].Extents.size()));
        Require(RunsOf({overlay}) == RunsOf({layers[0], layers[1]}));
    }
    std::vector<Virtualization::DiskExtent> merged = layers[0].Extents;
    Virtualization::MergeAdjacentExtents(merged);
    RequireValid(merged);
    Require(RunsOf({Virtualization::DiskLayout{{}, merged}}) == RunsOf({layers[0]}));
}

inline void RawLists(const std::uint8_t* data, std::size_t size) {
    std::vector<Virtualization::DiskLayout> layers(1);
    for (std::size_t i = 0; i + 25 <= size; i += 25) {
        if (data[i] == 0xFF) layers.emplace_back();
        Virtualization::DiskExtent e;
        e.Storage.Type = static_cast<std::int8_t>(data[i]);
        e.Storage.Id = (data[i] & 1) ? u"a" : u"b";
        e.LogicalExtent.Start = Read64(data + i + 1);
        e.LogicalExtent.Length = Read64(data + i + 9);
        e.PhysicalStart = Read64(data + i + 17);
        layers.back().Extents.push_back(e);
    }
    const auto combined = Virtualization::CombineLayers(layers);
    // Each overlay emits at most two runs per input extent.
    std::size_t bound = 0;
    for (const auto& layer : layers)
        bound = std::min<std::size_t>(2 * (bound + layer.Extents.size()), std::size_t{1} << 30);
    Require(combined.Extents.size() <= bound + 1);
    std::vector<Virtualization::DiskExtent> merged = layers[0].Extents;
    Virtualization::MergeAdjacentExtents(merged);
    Require(merged.size() <= layers[0].Extents.size());
}

}  // namespace extents_detail

inline void VmExtents(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    if (data[0] & 1)
        extents_detail::RawLists(data + 1, size - 1);
    else
        extents_detail::ValidLists(data + 1, size - 1);
}

}  // namespace fuzz
