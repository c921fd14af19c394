#include "vm/extents.h"

#include <algorithm>
#include <limits>

#include "core/assert.h"

namespace Virtualization {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

void ReserveFor(std::vector<DiskExtent>& out, std::size_t a, std::size_t b) {
    // 1.5 times both inputs, computed in double precision and truncated.
    const double wanted = 1.5 * (static_cast<double>(a) + static_cast<double>(b));
    const double limit = static_cast<double>(out.max_size());
    const std::size_t count = wanted >= limit ? out.max_size() : static_cast<std::size_t>(wanted);
    if (out.capacity() < count) out.reserve(count);
}

void AppendTail(std::vector<DiskExtent>& out, const std::vector<DiskExtent>& list, std::size_t at,
                std::uint64_t base) {
    DiskExtent first;
    if (TrimExtentStart(list[at], base, first)) out.push_back(first);
    out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(at + 1), list.end());
}

}  // namespace

std::uint64_t ExtentEnd(const DiskExtent& extent) {
    const std::uint64_t start = extent.LogicalExtent.Start;
    const std::uint64_t length = extent.LogicalExtent.Length;
    return length > kMax - start ? kMax : start + length;
}

bool ExtentLess(const DiskExtent& a, const DiskExtent& b) {
    if (a.LogicalExtent.Start != b.LogicalExtent.Start)
        return a.LogicalExtent.Start < b.LogicalExtent.Start;
    if (a.LogicalExtent.Length != b.LogicalExtent.Length)
        return a.LogicalExtent.Length < b.LogicalExtent.Length;
    // std::u16string compares code units as unsigned values, a prefix first.
    if (const int c = a.Storage.Id.compare(b.Storage.Id); c != 0) return c < 0;
    if (a.Storage.Type != b.Storage.Type) return a.Storage.Type < b.Storage.Type;
    return a.PhysicalStart < b.PhysicalStart;
}

void SortExtents(std::vector<DiskExtent>& extents) {
    std::sort(extents.begin(), extents.end(), ExtentLess);
}

bool TrimExtentStart(const DiskExtent& extent, std::uint64_t base, DiskExtent& out) {
    const std::uint64_t end = ExtentEnd(extent);
    if (base >= end) {
        ::Common::AssertFailed("!IsOutside(diskExtent.LogicalExtent, currentBaseAddress)", __FILE__,
                               __LINE__);
        return false;
    }
    if (extent.LogicalExtent.Start >= base) {
        out = extent;
        return true;
    }
    // Start < base < end: the cut is shorter than the extent and not empty.
    const std::uint64_t cut = base - extent.LogicalExtent.Start;
    if (extent.PhysicalStart > kMax - cut) {
        ::Common::AssertFailed("diskExtent.PhysicalStart + cut", __FILE__, __LINE__);
        return false;
    }
    out = extent;
    out.LogicalExtent.Start = base;
    out.LogicalExtent.Length = end - base;
    out.PhysicalStart = extent.PhysicalStart + cut;
    return true;
}

DiskLayout OverlayExtents(const DiskLayout& upper, const DiskLayout& lower) {
    if (upper.Extents.empty()) return lower;
    if (lower.Extents.empty()) return upper;

    DiskLayout result;
    static_cast<DiskLayoutHeader&>(result) = upper;
    const std::vector<DiskExtent>& u = upper.Extents;
    const std::vector<DiskExtent>& l = lower.Extents;
    ReserveFor(result.Extents, u.size(), l.size());

    std::uint64_t base = std::min(u.front().LogicalExtent.Start, l.front().LogicalExtent.Start);
    std::size_t ui = 0;
    std::size_t li = 0;
    while (ui < u.size() && li < l.size()) {
        DiskExtent up;
        DiskExtent out;
        // An extent that lies wholly below the base (a list that was not
        // valid) or is empty has nothing left to give: it is passed over,
        // so that every round emits a run and the walk ends.
        const bool upLeft = TrimExtentStart(u[ui], base, up);
        const bool outLeft = TrimExtentStart(l[li], base, out);
        if (upLeft && outLeft && (!up.LogicalExtent.Length || !out.LogicalExtent.Length))
            ::Common::AssertFailed(
                "upExtent.LogicalExtent.Length && outExtent.LogicalExtent.Length", __FILE__,
                __LINE__);
        if (!upLeft || !up.LogicalExtent.Length) {
            ++ui;
            continue;
        }
        if (!outLeft || !out.LogicalExtent.Length) {
            ++li;
            continue;
        }
        DiskExtent emitted;
        if (up.LogicalExtent.Start <= out.LogicalExtent.Start) {
            // out's end is above base and so above up's start: never 0.
            emitted = up;
            emitted.LogicalExtent.Length =
                std::min(ExtentEnd(out) - up.LogicalExtent.Start, up.LogicalExtent.Length);
        } else {
            emitted = out;
            emitted.LogicalExtent.Length = std::min(
                up.LogicalExtent.Start - out.LogicalExtent.Start, out.LogicalExtent.Length);
        }
        result.Extents.push_back(emitted);
        base = emitted.LogicalExtent.Start + emitted.LogicalExtent.Length;
        if (ExtentEnd(u[ui]) <= base) ++ui;
        if (ExtentEnd(l[li]) <= base) ++li;
    }
    if (ui < u.size())
        AppendTail(result.Extents, u, ui, base);
    else if (li < l.size())
        AppendTail(result.Extents, l, li, base);
    return result;
}

DiskLayout CombineLayers(const std::vector<DiskLayout>& layers) {
    if (layers.empty()) return DiskLayout();
    DiskLayout acc;
    static_cast<DiskLayoutHeader&>(acc) = layers.front();
    for (const DiskLayout& layer : layers) acc = OverlayExtents(acc, layer);
    MergeAdjacentExtents(acc.Extents);
    return acc;
}

void MergeAdjacentExtents(std::vector<DiskExtent>& extents) {
    if (extents.size() < 2) return;
    std::size_t current = 0;
    for (std::size_t forward = 1; forward < extents.size(); ++forward) {
        DiskExtent& c = extents[current];
        DiskExtent& f = extents[forward];
        const std::uint64_t length = c.LogicalExtent.Length;
        const bool touches =
            c.Storage.Id == f.Storage.Id && c.LogicalExtent.Start <= kMax - length &&
            c.LogicalExtent.Start + length == f.LogicalExtent.Start &&
            c.PhysicalStart <= kMax - length && c.PhysicalStart + length == f.PhysicalStart &&
            f.LogicalExtent.Length <= kMax - length;
        if (touches) {
            COMMON_ASSERT_TEXT(c.Storage.Type == f.Storage.Type,
                               "currentIt->Storage.Type == forwardIt->Storage.Type");
            c.LogicalExtent.Length += f.LogicalExtent.Length;
            continue;
        }
        ++current;
        if (current != forward) extents[current] = std::move(f);
    }
    extents.erase(extents.begin() + static_cast<std::ptrdiff_t>(current + 1), extents.end());
    extents.shrink_to_fit();
}

std::uint16_t GetErrorCodeAttribute(const Common::Error& error) {
    const Common::Error system = error.Find(0x0000FFF0);
    if (!system.IsSet()) return 0;
    return static_cast<std::uint16_t>(system.GetNumber("code") & 0xFFFF);
}

}  // namespace Virtualization
