#pragma once

#include "core/download/download_options.h"
#include "core/download/runs.h"

#include <QCoroTask>
#include <optional>

// Records left at status 0 ("下载中") by a run that ended before it got to them (the process
// was killed or closed mid-download) would stay so for ever: nothing else looks at status 0
// on its own. These take them up again.
namespace interrupted {

// A pending run for each project of the user that has status-0 records, one project after
// the other, except `except` (a project the caller runs itself). A project whose run is under
// way already is left to it, and so is one whose run the teacher stopped (Runs::stop). Records harvested longer ago than recovery::linkLifetime
// get fresh links first (recovery::refreshStalePendingLinks). Gives the number of records the
// runs took up.
QCoro::Task<int> resumeDownloads(qint64 userId, download::Options options,
                                 std::optional<qint64> except = std::nullopt);

// "继续下载" of one project: fresh links for records harvested longer ago than
// recovery::linkLifetime, then its pending run (which forgets an earlier stop).
QCoro::Task<download::RunEnd> continueProject(qint64 userId, qint64 projectId, download::Options options);

// The same as resumeDownloads, started without waiting; for the window after sign-in and at start when signed in.
void startResuming(qint64 userId, const download::Options &options);

} // namespace interrupted
