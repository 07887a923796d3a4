/*
 * Reads a project's report list page by page over HTTP and answers questions about it. fetchPage
 * turns each request into a PageOutcome, and fetch merges the outcomes in page order, dropping
 * repeated ids, until a page comes in short. The caller gets the whole list or a refusal, not a
 * partial list. The running fetch shares its State with the ReportListFetch object, so it can go
 * on after that object is deleted; only the progress signals stop then. Scope and the ReportList
 * methods then narrow the list and word the reasons when nothing can be downloaded.
 */
#include "core/download/report_list.h"

#include "core/api/http_client.h"
#include "core/errors.h"
#include "core/files/report_naming.h"
#include "core/utils/log.h"
#include "core/utils/natural_order.h"

#include <QJsonArray>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Awaited calls are stored in locals first and handlers only record what happened: see the
// coroutine rules in docs/architecture.md.

namespace download {

namespace {

const QString kPathReports = QStringLiteral("api/writing/ai-writing-record/get-page-report");

// A present integer member, else TypeError.
qint64 requireInteger(const QJsonObject &object, const QString &key, const QString &what) {
    const QJsonValue value = object.value(key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || number != std::floor(number))
        throw TypeError(QStringLiteral("%1 \"%2\" is missing or not an integer").arg(what, key));
    // Taken from the JSON value, not from the double above, which cannot hold every integer beyond
    // 2^53 exactly.
    return value.toInteger();
}

// A text member that may be absent: absent or null stays absent (NULL in the database).
std::optional<QString> optionalText(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return naming::jsonText(value);
}

// An empty text passes; only an absent member or one of another type throws.
QString requireText(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw TypeError(QStringLiteral("report \"%1\" is missing or not a text").arg(key));
    return value.toString();
}

// One page of the report list: "list" absent or null is empty, "total" absent or null is 0.
struct ReportPage {
    QList<ListedReport> reports;
    int total = 0;
    // Tells an announced total of 0 from no total at all; countNotice words the two differently.
    bool totalAnnounced = false;
};

// One unreadable report throws and so fails its whole page, and with it the fetch. The complete
// JSON object is kept beside the parsed members because hasPdf and the harvest read further
// members from it.
ListedReport readReport(const QJsonValue &element) {
    if (!element.isObject())
        throw TypeError(QStringLiteral("a report record is not an object"));
    ListedReport listed;
    listed.report = element.toObject();
    listed.id = requireInteger(listed.report, QStringLiteral("id"), QStringLiteral("report"));
    listed.studentNo = requireText(listed.report, QStringLiteral("studentNo"));
    listed.studentName = requireText(listed.report, QStringLiteral("studentName"));
    listed.className = requireText(listed.report, QStringLiteral("className"));
    listed.schoolName = optionalText(listed.report, QStringLiteral("schoolName"));
    return listed;
}

ReportPage readPage(const QJsonValue &data, int pageNumber) {
    ReportPage page;
    // No data counts as an empty page, which ends the list in fetch without an error.
    if (data.isUndefined() || data.isNull())
        return page;
    if (!data.isObject())
        throw TypeError(QStringLiteral("the report page is not an object"));
    const QJsonObject object = data.toObject();
    const QJsonValue list = object.value(QStringLiteral("list"));
    if (!list.isUndefined() && !list.isNull()) {
        if (!list.isArray())
            throw TypeError(QStringLiteral("the report list is not an array"));
        const QJsonArray array = list.toArray();
        // More than was asked for is no page of this list.
        if (array.size() > ReportListFetch::pageSize)
            throw LexoriaError(QStringLiteral("服务返回的一页报告超过 %1 条（第 %2 页），已停止")
                                   .arg(ReportListFetch::pageSize)
                                   .arg(pageNumber));
        page.reports.reserve(array.size());
        for (const QJsonValue &element : array)
            page.reports.append(readReport(element));
    }
    const QJsonValue total = object.value(QStringLiteral("total"));
    page.totalAnnounced = !total.isUndefined() && !total.isNull();
    // Clamped as a 64-bit number before the cast, so an announced 3000000000 becomes the largest
    // int and -5 becomes 0. A total that is present but no integer throws.
    if (page.totalAnnounced)
        page.total = static_cast<int>(
            std::clamp<qint64>(requireInteger(object, QStringLiteral("total"), QStringLiteral("page")), 0,
                               std::numeric_limits<int>::max()));
    return page;
}

// How one page request ended. Pages run side by side, so each keeps its own outcome instead
// of throwing past the others.
struct PageOutcome {
    std::optional<ReportPage> page;
    std::optional<QString> refusedMessage; // an envelope with success false
    QString failure;                       // why the page could not be had
    bool failureNamesPage = false;         // the failure's text already says which page
    bool cancelled = false;                // "取消" on the loading overlay (page 1)
};

// The parameters are taken by value so that the coroutine owns them while it is suspended. The
// outcome carries a page, a refusal message or a failure text, and fetch must look at them before
// it uses the page.
QCoro::Task<PageOutcome> fetchPage(QString projectId, int number, QPointer<QObject> context) {
    PageOutcome outcome;
    try {
        QJsonObject filter;
        filter.insert(QStringLiteral("aiWritingProjectId"), projectId);
        QJsonObject body;
        body.insert(QStringLiteral("currentPage"), number);
        body.insert(QStringLiteral("pageSize"), ReportListFetch::pageSize);
        body.insert(QStringLiteral("filter"), filter);
        auto request = HttpClient::post(kPathReports, context.data(), body, {},
                                        {.retries = HttpClient::readRetries}, number == 1,
                                        BaseResponse::DataType::Any);
        const BaseResponse response = co_await request;
        if (!response.success)
            outcome.refusedMessage = response.msg;
        else
            outcome.page = readPage(response.data, number);
    } catch (const HttpError &e) {
        // The status code is shown where the service answered with one, otherwise the error's own
        // text. The cancelled flag is kept apart so that fetch can report a cancel instead of a
        // failed page.
        outcome.failure = e.statusCode() ? QStringLiteral("HTTP %1").arg(*e.statusCode()) : e.userText();
        outcome.cancelled = e.kind() == HttpError::Kind::Cancelled;
    } catch (const TypeError &e) {
        // The detail names members in English: the log has it, the teacher a plain reason.
        qCWarning(lcDownload).noquote() << "report page" << number << "unreadable:" << e.text();
        outcome.failure = QStringLiteral("报告数据格式不正确");
    } catch (const LexoriaError &e) {
        outcome.failure = e.text();
        // readPage's text for an oversized page already holds the page number, so pageFailedText
        // must not put it in front again.
        outcome.failureNamesPage = true;
    } catch (const std::exception &e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

// Page 3 answered with status 500 gives "第 3 页获取失败（HTTP 500）".
QString pageFailedText(int number, const PageOutcome &outcome) {
    if (outcome.failureNamesPage)
        return outcome.failure;
    return QStringLiteral("第 %1 页获取失败（%2）").arg(number).arg(outcome.failure);
}

} // namespace

// The same test by which the harvest marks a record for download; the two must agree, or the
// reasons given before a start would not match what the harvest finds.
bool ListedReport::hasPdf() const {
    return report.value(QStringLiteral("pdfFile")).isObject();
}

// An empty school or class list sets no limit, and where both are set a report must match both. A
// report without a school is compared as an empty name, the same way schools() lists it.
bool Scope::includes(const ListedReport &report) const {
    if (!schools.isEmpty() && !schools.contains(report.schoolName.value_or(QString())))
        return false;
    return classes.isEmpty() || classes.contains(report.className);
}

// Meant for a scope that chose nothing. It names the first unknown school, then the first unknown
// class.
QString noMatchText(const Scope &scope, const ReportList &list) {
    const QStringList schools = list.schools();
    for (const QString &school : scope.schools) {
        if (!schools.contains(school))
            return QStringLiteral("本项目没有学校“%1”").arg(school);
    }
    // Only the classes of the chosen schools count, so a class that exists in another school is
    // reported as absent and the choices offered fit the schools.
    const QStringList classes = list.classes(scope.schools);
    for (const QString &name : scope.classes) {
        if (!classes.contains(name))
            return QStringLiteral("本项目没有班级“%1”。可选的班级：%2").arg(name, classes.join(QStringLiteral("、")));
    }
    return QStringLiteral("所选的学校和班级没有报告");
}

// An empty result means no reason against starting is known. Without a list only the scan count
// can speak, and with a list the count is ignored.
QString nothingToStartReason(const QString &scanCount, const ReportList *list, const Scope &scope) {
    const QString noStudents = QStringLiteral("这个项目还没有学生的作文，没有可下载的报告");
    if (!list) {
        bool isNumber = false;
        const qint64 students = scanCount.trimmed().toLongLong(&isNumber);
        // A count that is empty or not a number proves nothing, so only a real 0 gives the reason.
        return isNumber && students == 0 ? noStudents : QString();
    }
    if (list->reports.isEmpty())
        return noStudents;
    const QList<ListedReport> chosen = list->chosen(scope);
    if (chosen.isEmpty())
        return noMatchText(scope, *list);
    // One PDF among the chosen reports is enough to start.
    for (const ListedReport &report : chosen) {
        if (report.hasPdf())
            return {};
    }
    return scope.isAll() ? QStringLiteral("这个项目的报告还没有生成PDF，暂时没有可下载的文件")
                         : QStringLiteral("所选班级的报告还没有生成PDF，暂时没有可下载的文件");
}

// The list keeps the order in which the schools first appear; the set only makes the duplicate
// check quick. Reports without a school add one empty name.
QStringList ReportList::schools() const {
    QStringList found;
    QSet<QString> seen;
    for (const ListedReport &report : reports) {
        const QString school = report.schoolName.value_or(QString());
        if (!seen.contains(school)) {
            seen.insert(school);
            found.append(school);
        }
    }
    return found;
}

// An empty argument means the classes of every school. Unlike schools(), the result is sorted.
QStringList ReportList::classes(const QStringList &schools) const {
    QSet<QString> seen;
    QStringList found;
    for (const ListedReport &report : reports) {
        if (!schools.isEmpty() && !schools.contains(report.schoolName.value_or(QString())))
            continue;
        if (!seen.contains(report.className)) {
            seen.insert(report.className);
            found.append(report.className);
        }
    }
    std::sort(found.begin(), found.end(), natural::less);
    return found;
}

// Compares the reports kept after repeated ids were dropped with the announced total: 118 kept of
// 120 gives a notice, equal numbers give none. With no total announced, an empty list stays
// silent.
QString ReportList::countNotice() const {
    const qsizetype read = reports.size();
    if (!totalAnnounced)
        return read > 0 ? QStringLiteral("服务未报告总数，实际收到 %1 条").arg(read) : QString();
    if (read == total)
        return QString();
    return QStringLiteral("服务报告共 %1 条，实际收到 %2 条").arg(total).arg(read);
}

QList<ListedReport> ReportList::chosen(const Scope &scope) const {
    // QList shares its data until one side changes it, so giving back the whole list is cheap.
    if (scope.isAll())
        return reports;
    QList<ListedReport> picked;
    for (const ListedReport &report : reports) {
        if (scope.includes(report))
            picked.append(report);
    }
    return picked;
}

// Held by shared pointer from both the object and the running coroutine, so each may end first.
struct ReportListFetch::State {
    QString projectId;
    int pagesAtOnce = ReportListFetch::pagesAtOnce;
    QPointer<QObject> context;
    std::function<bool()> alive;
    bool cancelled = false;
};

ReportListFetch::ReportListFetch(QString projectId, QObject *context, std::function<bool()> alive,
                                 QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>()) {
    m_state->projectId = std::move(projectId);
    m_state->context = context;
    m_state->alive = std::move(alive);
}

ReportListFetch::~ReportListFetch() = default;

// Not a coroutine itself: it clears the flag and hands fetch the shared state. A cancel() made
// before run() therefore has no effect on it.
QCoro::Task<ReportListResult> ReportListFetch::run() {
    m_state->cancelled = false;
    return fetch(m_state, QPointer<ReportListFetch>(this));
}

void ReportListFetch::setPagesAtOnce(int pages) {
    // At least one page: with 0 the loop in fetch would ask for nothing, leave its page number
    // where it was and never end.
    m_state->pagesAtOnce = std::max(1, pages);
}

void ReportListFetch::cancel() {
    // Only sets the flag. Requests already sent run to their end, and fetch sees the flag once the
    // pages it waits for are in.
    m_state->cancelled = true;
}

QCoro::Task<ReportListResult> ReportListFetch::fetch(std::shared_ptr<State> state,
                                                     QPointer<ReportListFetch> self) {
    ReportList list;
    QSet<qint64> seen;
    int received = 0;
    std::optional<QString> failure;
    // Asked after each wait, before anything received is used. A cancel comes before a closed
    // screen when both hold, and an empty alive function counts as still wanted.
    const auto stopped = [&]() -> std::optional<HarvestRefusal> {
        if (state->cancelled)
            return HarvestRefusal{HarvestRefusal::Cancelled, QStringLiteral("已取消")};
        if (state->alive && !state->alive())
            return HarvestRefusal{HarvestRefusal::Closed, QString()};
        return std::nullopt;
    };
    // Takes one page in order; false when the list ends with it (short or empty page).
    const auto take = [&](int number, const ReportPage &page) {
        int fresh = 0;
        for (const ListedReport &report : page.reports) {
            // The first answer for an id is the record.
            if (seen.contains(report.id))
                continue;
            seen.insert(report.id);
            list.reports.append(report);
            ++fresh;
        }
        // A page that only repeats reports of earlier pages: the service is going round in
        // circles, and the harvest ends instead of asking for ever.
        if (number > 1 && !page.reports.isEmpty() && fresh == 0)
            throw LexoriaError(QStringLiteral("服务重复返回已收到的报告（第 %1 页），已停止").arg(number));
        // Repeated reports are counted here too, and the page's full size decides whether the list
        // goes on. A full page with a few repeats is therefore not mistaken for the last one.
        received += int(page.reports.size());
        return page.reports.size() >= pageSize;
    };

    // A total of 0 makes ReportHarvester::progressText say that the total is still being fetched.
    if (self)
        emit self->progress(0, 0);
    try {
        auto first = fetchPage(state->projectId, 1, state->context);
        const PageOutcome opening = co_await first;
        // A cancel on the loading overlay arrives as a failed page 1. Merged into the shared flag
        // before the check, it ends as Cancelled and not as Failed.
        state->cancelled = state->cancelled || opening.cancelled;
        if (const auto stop = stopped())
            co_return ReportListResult::refuse(*stop);
        if (opening.refusedMessage)
            co_return ReportListResult::refuse({HarvestRefusal::Refused, *opening.refusedMessage});
        if (!opening.page)
            co_return ReportListResult::refuse({HarvestRefusal::Failed, pageFailedText(1, opening)});
        // Only the first page's total counts; those of later pages are not looked at.
        list.total = opening.page->total;
        list.totalAnnounced = opening.page->totalAnnounced;
        // "total" is a hint: the list ends with its first short or empty page, whatever total
        // says; past the ceiling the harvest stops.
        const qint64 announcedPages = (qint64(list.total) + pageSize - 1) / pageSize;
        bool more = take(1, *opening.page);
        // The larger of the two numbers is sent as the total, so progress cannot pass it when the
        // service announced too few.
        if (self)
            emit self->progress(received, std::max(received, list.total));

        for (int next = 2; more;) {
            // Guards against a service that keeps sending full pages with new ids, which the
            // repeat check in take would not stop.
            if (next > maxPages)
                throw LexoriaError(QStringLiteral("报告列表超过 %1 页，已停止").arg(maxPages));
            // The pages total announces are asked a few at a time; past them the list is
            // expected to end, so one page at a time.
            const int atOnce = next <= announcedPages ? state->pagesAtOnce : 1;
            // With 7 announced pages and 4 at once, the rounds are 2 to 5, then 6 to 7. If page 7
            // is still full, page 8 is asked alone, then 9, as long as maxPages allows.
            const int last = int(std::min<qint64>({std::max<qint64>(announcedPages, next), qint64(next) + atOnce - 1,
                                                   qint64(maxPages)}));
            // Started together (a task runs at once); taken in page order.
            std::vector<QCoro::Task<PageOutcome>> requests;
            for (int number = next; number <= last; ++number)
                requests.push_back(fetchPage(state->projectId, number, state->context));
            std::vector<PageOutcome> outcomes;
            // Every request of the round is awaited before any outcome is judged, which works
            // because fetchPage records its errors instead of throwing them.
            for (auto &request : requests) {
                PageOutcome outcome = co_await request;
                outcomes.push_back(std::move(outcome));
            }
            if (const auto stop = stopped())
                co_return ReportListResult::refuse(*stop);
            // Stops at the first short page. If page 3 of a round 2 to 5 is short, the outcomes of
            // 4 and 5 are ignored, even failed ones, since they lie past the end of the list.
            for (int number = next; number <= last && more; ++number) {
                const PageOutcome &outcome = outcomes.at(std::size_t(number - next));
                if (outcome.refusedMessage)
                    co_return ReportListResult::refuse({HarvestRefusal::Refused, *outcome.refusedMessage});
                if (!outcome.page)
                    co_return ReportListResult::refuse(
                        {HarvestRefusal::Failed, pageFailedText(number, outcome)});
                more = take(number, *outcome.page);
            }
            next = last + 1;
            if (self)
                emit self->progress(received, std::max(received, list.total));
        }
    } catch (const LexoriaError &e) {
        // Catches what take and the page ceiling throw; the reports gathered so far are given up
        // with the refusal.
        failure = e.text();
    }
    if (failure)
        co_return ReportListResult::refuse({HarvestRefusal::Failed, *failure});
    qCDebug(lcDownload).noquote() << "report list of project" << state->projectId << ":" << list.reports.size()
                                  << "reports, total" << list.total;
    // A list without any reports is a success here too; the caller decides what an empty one
    // means.
    co_return list;
}

} // namespace download
