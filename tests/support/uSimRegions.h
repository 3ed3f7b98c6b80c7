#pragma once
// The simulated region whose rubric lists are the longest: the tests' busiest city.

#include "uDirSimData.h"

// Its index in the directory's regions; -1 when no region lists a firm.
inline int RegionWithMostListings(const dirsim::TDirectory& d) {
    int best = -1, bestFirms = 0;
    for (int r = 0; r < int(d.Regions().size()); ++r) {
        int firms = 0;
        for (int rb = 0; rb < int(d.Rubrics().size()); ++rb)
            firms += d.RubricFirmCount(r, rb);
        if (firms > bestFirms) {
            best = r;
            bestFirms = firms;
        }
    }
    return best;
}
