// The extent overlay of a disk's file chain beside Boost's interval map:
// 1,000 layers of 1,000 random extents each (fixed seed), the newest first.
// Ours combines them with CombineLayers (which merges touching runs); the
// interval map takes every extent newest first with insert, which fills
// only what is still free, and joins neighbours with equal values (the same
// storage and the same physical offset). Both results must agree.
#include <boost/icl/interval_map.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vm/extents.h"

namespace {

// The value of a run in the interval map: the storage and the distance
// from the logical to the physical address, so that runs that touch
// logically and physically have equal values.
struct Run {
    std::uint32_t storage = 0;
    std::uint64_t delta = 0;
    bool operator==(const Run& o) const { return storage == o.storage && delta == o.delta; }
    bool operator<(const Run& o) const {
        return storage != o.storage ? storage < o.storage : delta < o.delta;
    }
    Run& operator+=(const Run&) { return *this; }
};

const char16_t* const kIds[] = {u"naa.1", u"naa.2", u"naa.3", u"naa.4"};

}  // namespace

int main() {
    std::mt19937_64 random(6011);
    std::vector<Virtualization::DiskLayout> layers(1000);
    for (auto& layer : layers) {
        std::uint64_t at = random() % 4096;
        layer.Extents.reserve(1000);
        for (int i = 0; i < 1000; ++i) {
            Virtualization::DiskExtent e;
            const unsigned id = random() % 4;
            e.Storage.Type = 2;
            e.Storage.Id = kIds[id];
            e.LogicalExtent.Start = at;
            e.LogicalExtent.Length = 1 + random() % 2048;
            e.PhysicalStart = (random() % 2 ? at : random() % (1ull << 40));
            layer.Extents.push_back(e);
            at += e.LogicalExtent.Length + random() % 2048;
        }
    }

    const auto t0 = std::chrono::steady_clock::now();
    const Virtualization::DiskLayout ours = Virtualization::CombineLayers(layers);
    const auto t1 = std::chrono::steady_clock::now();

    using Map = boost::icl::interval_map<std::uint64_t, Run, boost::icl::partial_enricher>;
    Map icl;
    for (const auto& layer : layers)
        for (const auto& e : layer.Extents) {
            const unsigned id = static_cast<unsigned>(e.Storage.Id.back() - u'0');
            icl.insert(std::make_pair(
                boost::icl::interval<std::uint64_t>::right_open(
                    e.LogicalExtent.Start, e.LogicalExtent.Start + e.LogicalExtent.Length),
                Run{id, e.PhysicalStart - e.LogicalExtent.Start}));
        }
    const auto t2 = std::chrono::steady_clock::now();

    bool same = icl.iterative_size() == ours.Extents.size();
    std::size_t n = 0;
    for (auto it = icl.begin(); same && it != icl.end(); ++it, ++n) {
        const auto& e = ours.Extents[n];
        const std::uint64_t lo = boost::icl::first(it->first);
        const std::uint64_t len = boost::icl::length(it->first);
        same = e.LogicalExtent.Start == lo && e.LogicalExtent.Length == len &&
               static_cast<unsigned>(e.Storage.Id.back() - u'0') == it->second.storage &&
               e.PhysicalStart - e.LogicalExtent.Start == it->second.delta;
    }
    const double oursMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double iclMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
    std::printf("bench_vm_extents: %zu extents from 1000 layers of 1000\n", ours.Extents.size());
    std::printf("  ours (CombineLayers)      %10.1f ms\n", oursMs);
    std::printf("  boost::icl::interval_map  %10.1f ms\n", iclMs);
    std::printf("  ours/ICL %.2f (goal at most 1.0); results %s\n", oursMs / iclMs,
                same ? "agree" : "DIFFER");
    return same ? 0 : 1;
}
