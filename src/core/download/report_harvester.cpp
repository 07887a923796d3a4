#include "core/download/report_harvester.h"

#include "core/errors.h"
#include "core/files/folders.h"
#include "core/files/report_naming.h"
#include "core/api/http_client.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/download/transfer/download_failure.h"
#include "core/utils/log.h"

#include <QDate>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

// Awaited calls are stored in locals first and handlers only record what happened: see the
// coroutine rules in docs/architecture.md.

namespace {

const QString kPathReports = QStringLiteral("api/writing/ai-writing-record/get-page-report");

// A present integer member, else TypeError.
qint64 requireInteger(const QJsonObject &object, const QString &key, const QString &what) {
    const QJsonValue value = object.value(key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || number != std::floor(number))
        throw TypeError(QStringLiteral("%1 \"%2\" is missing or not an integer").arg(what, key));
    return value.toInteger();
}

// A text member that may be absent: absent or null stays absent (NULL in the database).
std::optional<QString> optionalText(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return naming::jsonText(value);
}

QString requireText(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw TypeError(QStringLiteral("report \"%1\" is missing or not a text").arg(key));
    return value.toString();
}

// One page of the report list: "list" absent or null is empty, "total" absent or null is 0.
struct ReportPage {
    QJsonArray list;
    int total = 0;
};

ReportPage readPage(const QJsonValue &data) {
    ReportPage page;
    if (data.isUndefined() || data.isNull())
        return page;
    if (!data.isObject())
        throw TypeError(QStringLiteral("the report page is not an object"));
    const QJsonObject object = data.toObject();
    const QJsonValue list = object.value(QStringLiteral("list"));
    if (!list.isUndefined() && !list.isNull()) {
        if (!list.isArray())
            throw TypeError(QStringLiteral("the report list is not an array"));
        page.list = list.toArray();
    }
    const QJsonValue total = object.value(QStringLiteral("total"));
    if (!total.isUndefined() && !total.isNull())
        page.total = static_cast<int>(
            std::clamp<qint64>(requireInteger(object, QStringLiteral("total"), QStringLiteral("page")), 0,
                               std::numeric_limits<int>::max()));
    return page;
}

} // namespace

struct ReportHarvester::State {
    Project project;
    QString saveFolder;
    QPointer<QObject> context;
    std::function<bool()> alive;

    int processed = 0;
    int total = 0;
    int collectedPdfEntries = 0;
    QStringList students;
    int failedWrites = 0;
    QSet<qint64> seenIds;     // report ids recorded by this harvest
    naming::PathClaims paths; // every target path given out by this harvest
};

ReportHarvester::ReportHarvester(Project project, QString saveFolder, QObject *context,
                                 std::function<bool()> alive, QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>()) {
    m_state->project = std::move(project);
    m_state->saveFolder = std::move(saveFolder);
    m_state->context = context;
    m_state->alive = std::move(alive);
}

ReportHarvester::~ReportHarvester() = default;

int ReportHarvester::failedWrites() const {
    return m_state->failedWrites;
}

QString ReportHarvester::progressText(int processed, int total) {
    if (total < 1)
        return QStringLiteral("正在获取总数...");
    return QStringLiteral("已下载 %1 / %2 条").arg(processed).arg(total);
}

QCoro::Task<HarvestResult> ReportHarvester::run() {
    return harvest(m_state, QPointer<ReportHarvester>(this));
}

QString ReportHarvester::claimFileName(State &state, const QString &folder, const QJsonObject &pdfFile,
                                       const QString &studentNo) {
    // Collisions are judged on the name the download service will save under; a distinct name
    // is kept by that service as it is.
    const QString savedAs = naming::reportFileName(pdfFile, naming::Variant::DownloadService);
    const QString claimed = state.paths.claim(folder, savedAs, studentNo);
    return claimed == savedAs ? naming::reportFileName(pdfFile, naming::Variant::Harvest) : claimed;
}

QCoro::Task<HarvestResult> ReportHarvester::harvest(std::shared_ptr<State> state,
                                                    QPointer<ReportHarvester> self) {
    state->processed = 0;
    state->total = 0;
    state->collectedPdfEntries = 0;
    state->students.clear();
    state->seenIds.clear();
    state->paths.clear();
    if (self)
        emit self->progress(0, 0);

    Harvested harvested;
    std::optional<HarvestRefusal> refusal;
    std::optional<QString> failure;
    const auto stillWanted = [&] { return !state->alive || state->alive(); };
    try {
        DownloadDatabase &db = DownloadDatabase::instance();
        const QString projectIdText = state->project.id;
        for (int page = 1;; ++page) {
            if (page > maxPages)
                throw LexoriaError(QStringLiteral("报告列表超过 %1 页，已停止").arg(maxPages));
            QJsonObject filter;
            filter.insert(QStringLiteral("aiWritingProjectId"), projectIdText);
            QJsonObject body;
            body.insert(QStringLiteral("currentPage"), page);
            body.insert(QStringLiteral("pageSize"), pageSize);
            body.insert(QStringLiteral("filter"), filter);
            auto request = HttpClient::post(kPathReports, state->context.data(), body, {},
                                            {.retries = HttpClient::readRetries}, page == 1,
                                            BaseResponse::DataType::Any);
            const BaseResponse response = co_await request;
            if (!response.success) {
                refusal = HarvestRefusal{HarvestRefusal::Refused, response.msg};
                break;
            }
            const ReportPage reports = readPage(response.data);
            // More than was asked for is no page of this list; nothing of it is stored.
            if (reports.list.size() > pageSize)
                throw LexoriaError(
                    QStringLiteral("服务返回的一页报告超过 %1 条（第 %2 页），已停止").arg(pageSize).arg(page));
            if (page == 1) {
                state->total = reports.total;
                if (self)
                    emit self->progress(state->processed, state->total);
            }
            // Records filed under no user would never show in any list: no user, no harvest.
            const std::optional<qint64> storedUserId = preferences::userId();
            if (!storedUserId)
                throw StateError(QStringLiteral("no signed-in user id is stored"));
            const qint64 userId = *storedUserId;
            if (!stillWanted()) {
                refusal = HarvestRefusal{HarvestRefusal::Closed, QString()};
                break;
            }

            const QDate today = QDate::currentDate(); // one date for the whole page
            QStringList pageStudents;
            int pagePdfEntries = 0;
            QList<DownloadRecord> pageRecords;
            // A malformed record ends the harvest, but the records before it are still written.
            std::exception_ptr recordError;
            try {
                for (const QJsonValue &element : reports.list) {
                    if (!element.isObject())
                        throw TypeError(QStringLiteral("a report record is not an object"));
                    const QJsonObject report = element.toObject();
                    const qint64 id = requireInteger(report, QStringLiteral("id"), QStringLiteral("report"));
                    const QString studentNo = requireText(report, QStringLiteral("studentNo"));
                    const QString studentName = requireText(report, QStringLiteral("studentName"));
                    const QString className = requireText(report, QStringLiteral("className"));
                    const QString folder = naming::reportFolder(state->saveFolder, state->project.title,
                                                                projectIdText, report, today);
                    pageStudents.append(studentNo);
                    // The first answer for an id is the record; a later one would replace it while
                    // its file may already be on the way.
                    if (state->seenIds.contains(id))
                        continue;
                    state->seenIds.insert(id);

                    DownloadRecord record;
                    record.id = id;
                    record.studentNo = studentNo;
                    record.projectId = state->project.numericId();
                    record.userId = userId;
                    record.title = state->project.title;
                    record.status = DownloadStatus::Unavailable;
                    record.studentName = studentName;
                    record.className = className;
                    record.schoolName = optionalText(report, QStringLiteral("schoolName"));
                    record.subject = state->project.subject;
                    record.folder = folder;
                    const QJsonValue pdfFile = report.value(QStringLiteral("pdfFile"));
                    if (pdfFile.isObject()) {
                        record.fileName = claimFileName(*state, folder, pdfFile.toObject(), studentNo);
                        record.json = QString::fromUtf8(
                            QJsonDocument(pdfFile.toObject()).toJson(QJsonDocument::Compact));
                        record.status = DownloadStatus::Downloading;
                        ++pagePdfEntries;
                    }
                    // One folder that cannot be made fails its record, not the project.
                    try {
                        files::createFolder(folder);
                    } catch (const FileError &e) {
                        // The refusal names the teacher's folders: the console has it, the
                        // record keeps a fixed reason.
                        qCDebug(lcDownload).noquote() << "folder not made:" << e.text();
                        record.errorMsg = DownloadFailure::of(DownloadFailure::Kind::FileWrite,
                                                              DownloadFailure::Detail::FolderNotCreated)
                                              .reasonText();
                        if (record.status == DownloadStatus::Downloading)
                            record.status = DownloadStatus::Failed;
                    }
                    pageRecords.append(record);
                }
            } catch (...) {
                recordError = std::current_exception();
            }
            // A page that only repeats reports of earlier pages means the service is going round
            // in circles: the harvest ends instead of asking for ever.
            if (!recordError && page > 1 && !reports.list.isEmpty() && pageRecords.isEmpty())
                throw LexoriaError(QStringLiteral("服务重复返回已收到的报告（第 %1 页），已停止").arg(page));
            // One transaction per page, waited for: a record that cannot be written fails the
            // harvest with its reason, and no download starts before its records are in.
            auto inserting = db.insertOrReplaceRecords(pageRecords);
            try {
                co_await inserting;
            } catch (...) {
                state->failedWrites += int(pageRecords.size());
                throw;
            }
            harvested.records += int(pageRecords.size());
            if (recordError)
                std::rethrow_exception(recordError);

            state->processed =
                std::min(state->processed + static_cast<int>(reports.list.size()), state->total);
            state->students = pageStudents;
            state->collectedPdfEntries += pagePdfEntries;
            if (self) {
                emit self->progress(state->processed, state->total);
                emit self->students(state->students);
            }
            qCDebug(lcDownload).noquote()
                << "report page" << page << ": PDF entries" << state->collectedPdfEntries
                << ", records of this page" << reports.list.size() << ", total" << state->total;

            // An empty or short page is the last, whatever "total" says.
            if (static_cast<qint64>(page) * pageSize < state->total && reports.list.size() >= pageSize)
                continue;
            if (state->collectedPdfEntries == 0)
                refusal = HarvestRefusal{HarvestRefusal::NothingToDownload, QString()};
            break;
        }
    } catch (const LexoriaError &e) {
        failure = e.text();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        qCWarning(lcDownload).noquote() << "harvest failed:" << *failure;
        co_return HarvestResult::refuse({HarvestRefusal::Failed, *failure, harvested.records});
    }
    if (refusal) {
        refusal->records = harvested.records;
        co_return HarvestResult::refuse(*refusal);
    }
    co_return harvested;
}
