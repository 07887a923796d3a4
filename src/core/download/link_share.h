#pragma once

#include "core/download/download_options.h"
#include "core/result.h"

#include <QString>

namespace download {

// The teacher's share of the link: how many PDFs download at once and an optional cap on
// them all together. Set in the settings dialog (stored) or for one console run.
struct LinkShare {
    static constexpr int maxTransfers = 6;
    int transfers = maxTransfers;  // 1..maxTransfers
    int maxKilobytesPerSecond = 0; // 0: no cap, else for all transfers together
};

// Checks the values; the refusal says in Chinese what is wrong.
Result<LinkShare, QString> makeLinkShare(int transfers, int maxKilobytesPerSecond);

// The stored share; the default where none is stored or the stored one is out of range.
LinkShare storedLinkShare();
void storeLinkShare(const LinkShare &share);

// The share of a run: what its options set, the rest from the stored share.
LinkShare linkShareFor(const Options &options);

} // namespace download
