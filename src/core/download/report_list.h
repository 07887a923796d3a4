#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Why a harvest (or the reading of its report list) found nothing to download.
struct HarvestRefusal {
    enum Kind {
        NothingToDownload, // "没有可下载的pdf文件！"
        Failed,            // "下载失败"; reason says why
        Refused,           // an envelope with success false; reason holds its msg
        Closed,            // alive() turned false while a page was handled
        Cancelled,         // the teacher pressed "取消"
        NoMatch,           // the chosen classes or schools hold no report
        Busy,              // the project is downloading in another process: "该项目正在下载"
    };
    Kind kind = Failed;
    QString reason;
    int records = 0; // download records written (a harvest writes all of them or none)
};

namespace download {

// One entry of a project's report list, read and checked.
struct ListedReport {
    qint64 id = 0;
    QString studentNo;
    QString studentName;
    QString className;
    std::optional<QString> schoolName;
    QJsonObject report; // the whole entry: its folder and its PDF are made from it

    bool hasPdf() const;
};

// Which of a project's reports a harvest records. Empty lists mean every school, every class.
struct Scope {
    QStringList schools;
    QStringList classes;

    bool isAll() const { return schools.isEmpty() && classes.isEmpty(); }
    bool includes(const ListedReport &report) const;
};

struct ReportList;
// Why a scope holds no report of the list, naming what the list offers instead.
QString noMatchText(const Scope &scope, const ReportList &list);

// A project's whole report list, each report once, in the service's order.
struct ReportList {
    QList<ListedReport> reports;
    int total = 0; // what the first page announced
    bool totalAnnounced = false; // the first page had a "total"

    // Said once when the reports read differ from what the service announced, e.g.
    // "服务报告共 50 条，实际收到 120 条"; empty when they agree.
    QString countNotice() const;

    // The schools named by reports, in order of first appearance ("" for reports without one).
    QStringList schools() const;
    // The classes of the given schools (all schools when empty), in natural order.
    QStringList classes(const QStringList &schools = {}) const;
    QList<ListedReport> chosen(const Scope &scope) const;
};

using ReportListResult = Result<ReportList, HarvestRefusal>;

// Why "开始下载" has nothing to start, in words a teacher reads; empty when it has something.
// Before the list is read (list null) only the project list's count can tell: a scanCount of 0
// is a project without students. Once read, the chosen reports decide: none, or none with a PDF.
QString nothingToStartReason(const QString &scanCount, const ReportList *list, const Scope &scope);

// Reads a project's whole report list before anything is written: pages are asked while they
// come back full, a few at a time within the total the first page announces, one at a time
// past it. Any page that fails ends the reading with
// "第 N 页获取失败（…）"; a page that repeats only reports already seen, or a list past the
// page ceiling, ends it too. The object may be deleted while it reads (signals then stop).
class ReportListFetch : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 50;
    // Far beyond any real project (100,000 reports): a service that keeps answering pages
    // must not keep a harvest going for ever.
    static constexpr int maxPages = 2000;
    // Report pages asked at once once the total is known: a school link's round trips
    // overlap, and the service is not flooded.
    static constexpr int pagesAtOnce = 4;
    // Fewer or more at once (1: one page after the other), for measuring.
    void setPagesAtOnce(int pages);

    // context: the screen, for the loading overlay of the first page (may be nullptr).
    // alive: whether the caller still wants the result; empty means always.
    ReportListFetch(QString projectId, QObject *context = nullptr, std::function<bool()> alive = {},
                    QObject *parent = nullptr);
    ~ReportListFetch() override;

    QCoro::Task<ReportListResult> run();
    // Ends the reading at the next page that comes in, as Cancelled.
    void cancel();

signals:
    void progress(int received, int total);

private:
    struct State;
    static QCoro::Task<ReportListResult> fetch(std::shared_ptr<State> state, QPointer<ReportListFetch> self);
    std::shared_ptr<State> m_state;
};

} // namespace download
