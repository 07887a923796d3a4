#pragma once

#include "models/report_item.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// How a harvest ended.
struct HarvestResult {
    enum Outcome {
        Started,           // PDFs were found: the caller starts the pending download run
        NothingToDownload, // "没有可下载的pdf文件！"
        Failed,            // "下载失败"; error holds the reason
        Refused,           // an envelope with success false; error holds its msg
        Closed,            // alive() turned false while a page was handled
    };
    Outcome outcome = Failed;
    QString error;
    int records = 0; // download records handed to the write queue
};

// Pages through a project's report list, hands one download record per report to the write
// queue (not waited for) and creates each report's folder. Starts no download itself: on
// Started the caller starts BackgroundDownloadService for status 0.
// The run keeps its own state, so the object may be deleted while it runs (signals then stop).
class ReportHarvester : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 50;

    // context: the screen, for the loading overlay of the first page (may be nullptr).
    // alive: whether the caller still wants the result (the screen is still shown); empty
    // means always.
    ReportHarvester(ReportItem project, QString saveFolder, QObject *context = nullptr,
                    std::function<bool()> alive = {}, QObject *parent = nullptr);
    ~ReportHarvester() override;

    // One harvest; run it once at a time.
    QCoro::Task<HarvestResult> run();
    // Completes when every record handed over so far has been written (or has failed).
    QCoro::Task<> waitForWrites();
    // Inserts that failed so far (their errors went to the console).
    int failedWrites() const;

    int processedCount() const;
    int totalCount() const; // 0 until the first page has told it
    QStringList studentList() const;

    // The progress dialog's text: "正在获取总数..." while total < 1, else
    // "已下载 <processed> / <total> 条".
    static QString progressText(int processed, int total);

signals:
    void progress(int processed, int total);
    void students(const QStringList &studentNumbers);

private:
    struct State;
    static QCoro::Task<HarvestResult> harvest(std::shared_ptr<State> state, QPointer<ReportHarvester> self);
    static QCoro::Task<> trackWrite(QCoro::Task<qint64> insert, std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
