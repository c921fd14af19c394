#include "vm/extents.h"

#include <algorithm>
#include <limits>

#include "core/assert.h"

namespace Virtualization {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The combination of many layers works on pieces that name their storage
// by an index into the chain's table of identifiers: no text is copied per
// piece. One overlay and one merge below serve both record kinds.
struct Piece {
    std::uint64_t Start = 0;
    std::uint64_t Length = 0;
    std::uint64_t Physical = 0;
    std::int32_t Type = 0;
    std::uint32_t Storage = 0;
};

std::uint64_t& StartOf(DiskExtent& e) {
    return e.LogicalExtent.Start;
}
std::uint64_t StartOf(const DiskExtent& e) {
    return e.LogicalExtent.Start;
}
std::uint64_t& LengthOf(DiskExtent& e) {
    return e.LogicalExtent.Length;
}
std::uint64_t LengthOf(const DiskExtent& e) {
    return e.LogicalExtent.Length;
}
std::uint64_t& PhysicalOf(DiskExtent& e) {
    return e.PhysicalStart;
}
std::uint64_t PhysicalOf(const DiskExtent& e) {
    return e.PhysicalStart;
}
bool SameStorage(const DiskExtent& a, const DiskExtent& b) {
    return a.Storage.Id == b.Storage.Id;
}
bool SameType(const DiskExtent& a, const DiskExtent& b) {
    return a.Storage.Type == b.Storage.Type;
}

std::uint64_t& StartOf(Piece& p) {
    return p.Start;
}
std::uint64_t StartOf(const Piece& p) {
    return p.Start;
}
std::uint64_t& LengthOf(Piece& p) {
    return p.Length;
}
std::uint64_t LengthOf(const Piece& p) {
    return p.Length;
}
std::uint64_t& PhysicalOf(Piece& p) {
    return p.Physical;
}
std::uint64_t PhysicalOf(const Piece& p) {
    return p.Physical;
}
bool SameStorage(const Piece& a, const Piece& b) {
    return a.Storage == b.Storage;
}
bool SameType(const Piece& a, const Piece& b) {
    return a.Type == b.Type;
}

template <class E>
std::uint64_t EndOf(const E& e) {
    const std::uint64_t start = StartOf(e);
    const std::uint64_t length = LengthOf(e);
    return length > kMax - start ? kMax : start + length;
}

template <class E>
bool Trim(const E& extent, std::uint64_t base, E& out) {
    const std::uint64_t end = EndOf(extent);
    if (base >= end) {
        ::Common::AssertFailed("!IsOutside(diskExtent.LogicalExtent, currentBaseAddress)", __FILE__,
                               __LINE__);
        return false;
    }
    if (StartOf(extent) >= base) {
        out = extent;
        return true;
    }
    // Start < base < end: the cut is shorter than the extent and not empty.
    const std::uint64_t cut = base - StartOf(extent);
    if (PhysicalOf(extent) > kMax - cut) {
        ::Common::AssertFailed("diskExtent.PhysicalStart + cut", __FILE__, __LINE__);
        return false;
    }
    out = extent;
    StartOf(out) = base;
    LengthOf(out) = end - base;
    PhysicalOf(out) = PhysicalOf(extent) + cut;
    return true;
}

template <class E>
void ReserveFor(std::vector<E>& out, std::size_t a, std::size_t b) {
    // 1.5 times both inputs, computed in double precision and truncated.
    const double wanted = 1.5 * (static_cast<double>(a) + static_cast<double>(b));
    const double limit = static_cast<double>(out.max_size());
    const std::size_t count = wanted >= limit ? out.max_size() : static_cast<std::size_t>(wanted);
    if (out.capacity() < count) out.reserve(count);
}

template <class E>
void AppendTail(std::vector<E>& out, const std::vector<E>& list, std::size_t at,
                std::uint64_t base) {
    E first;
    if (Trim(list[at], base, first)) out.push_back(first);
    out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(at + 1), list.end());
}

// Both lists not empty; `out` empty.
template <class E>
void Overlay(const std::vector<E>& u, const std::vector<E>& l, std::vector<E>& out) {
    ReserveFor(out, u.size(), l.size());
    std::uint64_t base = std::min(StartOf(u.front()), StartOf(l.front()));
    std::size_t ui = 0;
    std::size_t li = 0;
    while (ui < u.size() && li < l.size()) {
        E up;
        E low;
        // An extent that lies wholly below the base (a list that was not
        // valid) or is empty has nothing left to give: it is passed over,
        // so that every round emits a run and the walk ends.
        const bool upLeft = Trim(u[ui], base, up);
        const bool lowLeft = Trim(l[li], base, low);
        if (upLeft && lowLeft && (!LengthOf(up) || !LengthOf(low)))
            ::Common::AssertFailed(
                "upExtent.LogicalExtent.Length && outExtent.LogicalExtent.Length", __FILE__,
                __LINE__);
        if (!upLeft || !LengthOf(up)) {
            ++ui;
            continue;
        }
        if (!lowLeft || !LengthOf(low)) {
            ++li;
            continue;
        }
        if (StartOf(up) <= StartOf(low)) {
            // The lower end is above base and so above up's start: never 0.
            LengthOf(up) = std::min(EndOf(low) - StartOf(up), LengthOf(up));
            base = StartOf(up) + LengthOf(up);
            out.push_back(std::move(up));
        } else {
            LengthOf(low) = std::min(StartOf(up) - StartOf(low), LengthOf(low));
            base = StartOf(low) + LengthOf(low);
            out.push_back(std::move(low));
        }
        if (EndOf(u[ui]) <= base) ++ui;
        if (EndOf(l[li]) <= base) ++li;
    }
    if (ui < u.size())
        AppendTail(out, u, ui, base);
    else if (li < l.size())
        AppendTail(out, l, li, base);
}

template <class E>
void Merge(std::vector<E>& extents) {
    if (extents.size() < 2) return;
    std::size_t current = 0;
    for (std::size_t forward = 1; forward < extents.size(); ++forward) {
        E& c = extents[current];
        E& f = extents[forward];
        const std::uint64_t length = LengthOf(c);
        const bool touches = SameStorage(c, f) && StartOf(c) <= kMax - length &&
                             StartOf(c) + length == StartOf(f) && PhysicalOf(c) <= kMax - length &&
                             PhysicalOf(c) + length == PhysicalOf(f) &&
                             LengthOf(f) <= kMax - length;
        if (touches) {
            COMMON_ASSERT_TEXT(SameType(c, f),
                               "currentIt->Storage.Type == forwardIt->Storage.Type");
            LengthOf(c) += LengthOf(f);
            continue;
        }
        ++current;
        if (current != forward) extents[current] = std::move(f);
    }
    extents.erase(extents.begin() + static_cast<std::ptrdiff_t>(current + 1), extents.end());
}

}  // namespace

std::uint64_t ExtentEnd(const DiskExtent& extent) {
    return EndOf(extent);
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
    return Trim(extent, base, out);
}

DiskLayout OverlayExtents(const DiskLayout& upper, const DiskLayout& lower) {
    if (upper.Extents.empty()) return lower;
    if (lower.Extents.empty()) return upper;
    DiskLayout result;
    static_cast<DiskLayoutHeader&>(result) = upper;
    Overlay(upper.Extents, lower.Extents, result.Extents);
    return result;
}

DiskLayout CombineLayers(const std::vector<DiskLayout>& layers) {
    if (layers.empty()) return DiskLayout();
    // The header: the first layer's, or that of the first layer with
    // extents when the layers before it have none.
    DiskLayout acc;
    static_cast<DiskLayoutHeader&>(acc) = layers.front();
    std::vector<std::u16string> ids;
    std::vector<Piece> pieces;
    std::vector<Piece> layer;
    std::vector<Piece> next;
    for (const DiskLayout& l : layers) {
        if (l.Extents.empty()) continue;
        if (pieces.empty()) static_cast<DiskLayoutHeader&>(acc) = l;
        layer.clear();
        layer.reserve(l.Extents.size());
        for (const DiskExtent& e : l.Extents) {
            // A chain names few storages: a linear search of the table.
            std::uint32_t index = 0;
            while (index < ids.size() && ids[index] != e.Storage.Id) ++index;
            if (index == ids.size()) ids.push_back(e.Storage.Id);
            layer.push_back(Piece{e.LogicalExtent.Start, e.LogicalExtent.Length, e.PhysicalStart,
                                  e.Storage.Type, index});
        }
        if (pieces.empty()) {
            pieces.swap(layer);
        } else {
            next.clear();
            Overlay(pieces, layer, next);
            pieces.swap(next);
        }
        // Merging between the layers keeps the accumulated list short and
        // gives the same end result: runs are merged only where both the
        // logical and the physical addresses continue on one storage.
        Merge(pieces);
    }
    acc.Extents.reserve(pieces.size());
    for (const Piece& p : pieces) {
        DiskExtent e;
        e.Storage.Type = p.Type;
        e.Storage.Id = ids[p.Storage];
        e.LogicalExtent.Start = p.Start;
        e.LogicalExtent.Length = p.Length;
        e.PhysicalStart = p.Physical;
        acc.Extents.push_back(std::move(e));
    }
    acc.Extents.shrink_to_fit();
    return acc;
}

void MergeAdjacentExtents(std::vector<DiskExtent>& extents) {
    Merge(extents);
    extents.shrink_to_fit();
}

std::uint16_t GetErrorCodeAttribute(const Common::Error& error) {
    const Common::Error system = error.Find(0x0000FFF0);
    if (!system.IsSet()) return 0;
    return static_cast<std::uint16_t>(system.GetNumber("code") & 0xFFFF);
}

}  // namespace Virtualization
