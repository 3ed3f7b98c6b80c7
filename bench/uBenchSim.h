#pragma once
// Helpers shared by the whole-harvest benchmarks: picking the simulated city and sizing the
// directory.

#include "uBenchFlags.h"
#include "uDirSim.h"

#include <set>

namespace bench {

// The region with the most firms and the number of distinct firms its rubric lists give.
inline std::pair<int, size_t> BusiestRegion(const dirsim::TDirectory& d) {
    int best = -1;
    size_t bestCount = 0;
    for (int r = 0; r < int(d.Regions().size()); ++r) {
        if (!d.Regions()[size_t(r)].HasFirms)
            continue;
        std::set<int> firms;
        for (int rubric = 0; rubric < int(d.Rubrics().size()); ++rubric)
            for (int f : d.RubricFirms(r, rubric))
                firms.insert(f);
        if (firms.size() > bestCount) {
            best = r;
            bestCount = firms.size();
        }
    }
    return {best, bestCount};
}

// A directory size whose busiest city lists about `target` firms (the share is near constant).
inline int DirectorySizeFor(uint64_t seed, size_t target) {
    int size = int(target) * 3;
    for (int round = 0; round < 3; ++round) {
        dirsim::TDirectory d({.Seed = seed, .Firms = size});
        const size_t listed = BusiestRegion(d).second;
        if (listed == 0)
            return size;
        size = int(double(size) * double(target) / double(listed));
    }
    return size;
}

} // namespace bench
