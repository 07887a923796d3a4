#pragma once

#include "core/download/report_list.h"
#include "core/result.h"
#include "models/download_record.h"
#include "models/project.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// A harvest that found PDFs: the caller starts the pending download run.
struct Harvested {
    int records = 0; // download records written
    // Said once to the teacher when the service's count and the list read differ (see
    // ReportList::countNotice); empty otherwise.
    QString countNotice;
};

using HarvestResult = Result<Harvested, HarvestRefusal>;

// A project's harvest: reads the whole report list (ReportListFetch), then writes one download
// record per chosen report, all in one transaction, and creates each report's folder. Nothing
// is written before every page is in: a page that fails, "取消" or a closed screen leave the
// database and the disk as they were. The records go into the project's own folder
// (DownloadDatabase::claimProjectFolder); a record never takes a path another record of the
// database saves to (they get distinct names); a folder that cannot be made, or a report
// without its path, fails its record with the reason. Starts no download itself: on
// success the caller starts BackgroundDownloadService for status 0, and every record is
// written by then. The run keeps its own state, so the object may be deleted while it runs
// (signals then stop).
class ReportHarvester : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = download::ReportListFetch::pageSize;

    // context: the screen, for the loading overlay of the first page (may be nullptr).
    // alive: whether the caller still wants the result (the screen is still shown); empty
    // means always.
    ReportHarvester(Project project, QString saveFolder, QObject *context = nullptr,
                    std::function<bool()> alive = {}, QObject *parent = nullptr);
    ~ReportHarvester() override;

    // One harvest of the reports in scope; run it once at a time. With a list read before
    // (the scope screen's), the list is not asked for again.
    QCoro::Task<HarvestResult> run(download::Scope scope = {},
                                   std::optional<download::ReportList> known = std::nullopt);
    // Ends the harvest before anything is written, as Cancelled.
    void cancel();
    // Report pages asked at once (see ReportListFetch), for measuring.
    void setPagesAtOnce(int pages);
    // Records whose insert failed (the harvest then failed with the reason).
    int failedWrites() const;

    // The progress dialog's text: "正在获取总数..." while total < 1, else
    // "已下载 <processed> / <total> 条".
    static QString progressText(int processed, int total);
    // How the student box lists a student: "name（number）".
    static QString studentEntry(const download::ListedReport &report);
    // Every chosen student's entry, made on a worker thread: a large project's list would hold
    // up the window.
    static QCoro::Task<QStringList> studentEntries(QList<download::ListedReport> chosen);

signals:
    void progress(int processed, int total);
    // The chosen students, as studentEntry() writes them.
    void students(const QStringList &entries);

private:
    struct State;
    static QCoro::Task<HarvestResult> harvest(std::shared_ptr<State> state, QPointer<ReportHarvester> self,
                                              download::Scope scope, std::optional<download::ReportList> known);
    // The records of the chosen reports, their folders made, in the project's folder.
    static QList<DownloadRecord> recordsFor(State &state, const QList<download::ListedReport> &chosen,
                                            qint64 userId, const QString &projectFolderName);
    // The paths records of the database already save to, each kept for its own record.
    static void reserveRecordedPaths(State &state, const QList<DownloadRecord> &recorded);
    // The record's file name; made distinct when another record would be saved under the
    // same path.
    static QString claimFileName(State &state, const QString &folder, const QJsonObject &pdfFile,
                                 const QString &studentNo, qint64 recordId);

    std::shared_ptr<State> m_state;
};
