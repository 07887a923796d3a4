#pragma once

#include "core/download/download_options.h"
#include "core/download/report_harvester.h"
#include "core/download/runs.h"
#include "models/project.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace download {

// How the caller follows the pending run that a successful harvest starts.
enum class RunMode {
    Detached, // the run goes on by itself (the window follows it on the history screen)
    Awaited,  // start() completes when the run has ended (the console)
};

// "开始下载" for one project, the one way the window and the console start it: the harvest of
// the project's reports into download records, then the pending run of their PDFs. The object
// may be deleted while the harvest works (the screen closed): what was written stays and no run
// starts; a run once started keeps its own state.
class ProjectDownload : public QObject {
    Q_OBJECT
public:
    // context: the screen, for the loading overlay of the first page (may be nullptr).
    // alive: whether the caller still wants the result; empty means always.
    ProjectDownload(Project project, QString saveFolder, Options options, QObject *context = nullptr,
                    std::function<bool()> alive = {}, QObject *parent = nullptr);
    ~ProjectDownload() override;

    // Harvests the reports in scope (all by default; with the list read before, it is not
    // read again); when PDFs were found, starts the pending run through download::Runs
    // (emitting runStarted first). Run it once. A failure of an awaited run propagates; a stop
    // (Runs::stop) cancels the harvest while it reads the list, or ends the run.
    QCoro::Task<HarvestResult> start(RunMode mode, Scope scope = {}, std::optional<ReportList> known = std::nullopt);
    // "取消" while the list is read: nothing is written, the result is Cancelled.
    void cancel();

    // Records of the harvest whose insert failed.
    int failedWrites() const;
    // How the awaited run ended (stopped, say), once start() has returned.
    std::optional<RunEnd> runEnd() const;

signals:
    void progress(int processed, int total);
    void students(const QStringList &studentNumbers);
    // The harvest found PDFs and the pending run is starting.
    void runStarted();

private:
    Project m_project;
    Options m_options;
    ReportHarvester *m_harvester;
    std::optional<RunEnd> m_runEnd;
};

} // namespace download
