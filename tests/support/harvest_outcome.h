#pragma once

#include "core/download/report_harvester.h"

namespace testsupport {

// How a harvest ended, as one value a table of cases can name.
enum Harvest { Started, NothingToDownload, Failed, Refused, Closed, Cancelled, NoMatch, Busy };

inline Harvest outcomeOf(const HarvestResult &result) {
    if (result.ok())
        return Started;
    switch (result.refusal().kind) {
    case HarvestRefusal::NothingToDownload:
        return NothingToDownload;
    case HarvestRefusal::Failed:
        return Failed;
    case HarvestRefusal::Refused:
        return Refused;
    case HarvestRefusal::Cancelled:
        return Cancelled;
    case HarvestRefusal::NoMatch:
        return NoMatch;
    case HarvestRefusal::Busy:
        return Busy;
    case HarvestRefusal::Closed:
        break;
    }
    return Closed;
}

// The download records the harvest wrote, however it ended.
inline int recordsOf(const HarvestResult &result) {
    return result.ok() ? result.value().records : result.refusal().records;
}

} // namespace testsupport
