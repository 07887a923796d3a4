#pragma once

#include "core/result.h"
#include "models/project.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A harvest that found PDFs: the caller starts the pending download run.
struct Harvested {
    int records = 0; // download records written
};

// Why a harvest found nothing to download.
struct HarvestRefusal {
    enum Kind {
        NothingToDownload, // "没有可下载的pdf文件！"
        Failed,            // "下载失败"; reason says why
        Refused,           // an envelope with success false; reason holds its msg
        Closed,            // alive() turned false while a page was handled
    };
    Kind kind = Failed;
    QString reason;
    int records = 0; // download records written before the end (status 3 ones, for instance)
};

using HarvestResult = Result<Harvested, HarvestRefusal>;

// Pages through a project's report list, writes one download record per report (each page's
// records in one transaction, waited for) and creates each report's folder. A report id met
// again is recorded once; records that would share a file get distinct names; a folder that
// cannot be made fails its record with the reason. Starts no download itself: on Started the
// caller starts BackgroundDownloadService for status 0, and every record is written by then.
// The run keeps its own state, so the object may be deleted while it runs (signals then stop).
class ReportHarvester : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 50;
    // Far beyond any real project (100,000 reports): a service that keeps answering pages
    // must not keep a harvest going for ever.
    static constexpr int maxPages = 2000;

    // context: the screen, for the loading overlay of the first page (may be nullptr).
    // alive: whether the caller still wants the result (the screen is still shown); empty
    // means always.
    ReportHarvester(Project project, QString saveFolder, QObject *context = nullptr,
                    std::function<bool()> alive = {}, QObject *parent = nullptr);
    ~ReportHarvester() override;

    // One harvest; run it once at a time.
    QCoro::Task<HarvestResult> run();
    // Records whose insert failed (the harvest then failed with the reason).
    int failedWrites() const;

    // The progress dialog's text: "正在获取总数..." while total < 1, else
    // "已下载 <processed> / <total> 条".
    static QString progressText(int processed, int total);

signals:
    void progress(int processed, int total);
    void students(const QStringList &studentNumbers);

private:
    struct State;
    static QCoro::Task<HarvestResult> harvest(std::shared_ptr<State> state, QPointer<ReportHarvester> self);
    // The record's file name; made distinct when another record of this harvest would be saved
    // under the same path.
    static QString claimFileName(State &state, const QString &folder, const QJsonObject &pdfFile,
                                 const QString &studentNo);

    std::shared_ptr<State> m_state;
};
