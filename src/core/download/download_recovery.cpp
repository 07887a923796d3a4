/*
 * Asks the server again for the reports of stored records and writes what comes back into the
 * download database, then drives the runs that fetch the PDFs. Recovery and link refreshing take
 * the same path: read the records of one status, send their ids chunk by chunk through
 * fetchReportsByIds, match the answer to the chunk by id, and write through DownloadDatabase. Both
 * have to finish before the run that depends on them, because recovery puts records back to status
 * 0 and refreshing replaces the link inside the stored JSON. RestartDownload chains these steps
 * with a failed run and a pending run, and words the outcome.
 */
#include "core/download/download_recovery.h"

#include "core/errors.h"
#include "core/files/report_naming.h"
#include "core/download/runs.h"
#include "core/api/http_client.h"
#include "core/api/session_guard.h"
#include "core/utils/log.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <optional>

// Awaited calls are stored in locals first: see the coroutine rules in docs/architecture.md.

namespace recovery {

namespace {

const QString kPathRecovery = QStringLiteral("api/openai/essay-correction/create-writing-reports");

// A record id as the text form of a value parsed as a decimal integer.
std::optional<qint64> parseId(const QString &text) {
    // The flag tells a real 0 from text that is no number: "12" gives 12, while "", "12a" and a
    // value beyond 64 bits give no id.
    bool ok = false;
    const qint64 id = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// A missing key and a JSON null both give nullopt, which stays distinct from a value that is
// present but empty. Callers rely on this to keep a stored field when the report says nothing
// about it.
std::optional<QString> presentText(const QJsonObject &report, const QString &key) {
    const QJsonValue value = report.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return naming::jsonText(value);
}

} // namespace

QCoro::Task<QJsonArray> fetchReportsByIds(QList<qint64> ids, QObject *context, bool quiet) {
    QJsonArray body;
    for (qint64 id : ids)
        body.append(id);
    // Throws on any other shape, so that toArray() below cannot quietly turn a malformed answer
    // into an empty list.
    const BaseResponse::Converter asArray = [](const QJsonValue &data) {
        if (!data.isArray())
            throw TypeError(QStringLiteral("the reports of create-writing-reports are not an array"));
        return data;
    };
    HttpClient::RequestOptions options;
    options.contentType = QStringLiteral("application/json");
    options.retries = HttpClient::readRetries;
    options.quiet = quiet;
    auto request = HttpClient::post(kPathRecovery, context, body, asArray, options, false,
                                    BaseResponse::DataType::Array);
    const BaseResponse response = co_await request;
    // A refusal, null data and an array without reports look the same to callers: all give an
    // empty array. Only a thrown error is told apart.
    if (!response.success || !response.hasData())
        co_return QJsonArray();
    co_return response.data.toArray();
}

namespace {

// Every path the project's records with a file name save to.
naming::PathClaims pathsInUse(const QList<DownloadRecord> &records) {
    // Status-3 records are left out because recovery is about to name them. The path reserved is
    // the one derived from the stored JSON and name together, since that can differ from the
    // stored name. JSON that does not parse acts as an empty object here.
    naming::PathClaims paths;
    for (const DownloadRecord &r : records) {
        if (r.status != DownloadStatus::Unavailable && !r.fileName.isEmpty())
            paths.reserve(r.folder, naming::fileNameForDownload(
                                        QJsonDocument::fromJson(r.json.toUtf8()).object(), r.fileName));
    }
    return paths;
}

} // namespace

QCoro::Task<> updateDownloadFromReport(qint64 recordId, QJsonObject report, QJsonObject file, QString name) {
    // Only the PDF file object is stored, not the whole report; pathsInUse and refreshLinks parse
    // this same text again later.
    const QString json = QString::fromUtf8(QJsonDocument(file).toJson(QJsonDocument::Compact));
    auto update = DownloadDatabase::instance().updateDownloadFromReport(
        recordId, json, name, presentText(report, QStringLiteral("studentNo")),
        presentText(report, QStringLiteral("studentName")), presentText(report, QStringLiteral("className")),
        presentText(report, QStringLiteral("schoolName")));
    co_await update;
}

QCoro::Task<int> recoverUnavailableDownloads(qint64 userId, qint64 projectId, QObject *context) {
    // The context may be destroyed while this coroutine is suspended. The QPointer then gives null
    // for the later requests instead of a dangling pointer.
    QPointer<QObject> guardedContext(context);
    auto read = DownloadDatabase::instance().getDownloadsByUserIdAndStatus(userId, projectId,
                                                                           DownloadStatus::Unavailable);
    const QList<DownloadRecord> records = co_await read;
    if (records.isEmpty())
        co_return 0;
    // Names must be distinct across the whole project, so the records of the other statuses are
    // read too. This read is skipped when there is nothing to recover.
    auto readProject = DownloadDatabase::instance().getDownloadsByUserId(userId, projectId);
    const QList<DownloadRecord> projectRecords = co_await readProject;
    naming::PathClaims paths = pathsInUse(projectRecords);
    int filled = 0;
    // Chunks run one after another: 45 records make requests of 20, 20 and 5 ids, each sent after
    // the updates of the chunk before are written. An error therefore leaves the earlier chunks
    // filled.
    for (const QList<DownloadRecord> &chunk : chunkList(records)) {
        QList<qint64> ids;
        for (const DownloadRecord &record : chunk) {
            if (!ids.contains(record.id))
                ids.append(record.id);
        }
        if (ids.isEmpty())
            continue;
        auto request = fetchReportsByIds(ids, guardedContext.data());
        const QJsonArray reports = co_await request;
        // The chunk's records keep status 3 and the next chunk is still asked for.
        if (reports.isEmpty())
            continue;

        // Only ids that were asked for; a later answer for the same id replaces an earlier one.
        QHash<qint64, QJsonObject> byId;
        for (const QJsonValue &element : reports) {
            if (!element.isObject())
                continue;
            const QJsonObject report = element.toObject();
            const std::optional<qint64> id = parseId(naming::jsonText(report.value(QStringLiteral("id"))));
            if (id && ids.contains(*id))
                byId.insert(*id, report);
        }

        // Walks the records rather than the answer, so names are claimed in record order whatever
        // order the server replies in.
        for (const DownloadRecord &record : chunk) {
            if (!byId.contains(record.id))
                continue;
            const QJsonObject report = byId.value(record.id);
            const QJsonValue file = report.value(QStringLiteral("pdfFile"));
            if (!file.isObject() || file.toObject().isEmpty())
                continue; // stays "无法下载"
            // Two names are in play: `name` is the one to store, `savedAs` the one the file would
            // get on disk. Clashes are judged on the second.
            const QString name =
                naming::reportFileName(file.toObject(), naming::Variant::Recovery, record.id);
            const QString savedAs = naming::fileNameForDownload(file.toObject(), name);
            const std::optional<QString> studentNo = presentText(report, QStringLiteral("studentNo"));
            // One PathClaims serves all chunks, so names given earlier in this call count as well
            // as those reserved at the start. The report's student number goes before the stored
            // one. When the claim comes back unchanged the plain name is stored; otherwise the
            // distinct one is.
            const QString claimed = paths.claim(record.folder, savedAs, studentNo.value_or(record.studentNo));
            auto update = updateDownloadFromReport(record.id, report, file.toObject(),
                                                   claimed == savedAs ? name : claimed);
            co_await update;
            ++filled;
        }
    }
    co_return filled;
}

namespace {

// Whether the record was harvested before `cutoff`; a datetime that does not read counts as old.
bool harvestedBefore(const DownloadRecord &record, const QDateTime &cutoff) {
    // The text carries no zone and is read as local time, like the cutoff made from
    // currentDateTime. The comparison is strict: with a cutoff of 11:00:00 exactly, 10:59:59 is
    // old and 11:00:00 is not.
    const QDateTime at = QDateTime::fromString(record.createdAt, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return !at.isValid() || at < cutoff;
}

// What went wrong with one request, for the log: a kind and a status, nothing of the answer.
QString failureOf(const std::exception &error) {
    if (const auto *http = dynamic_cast<const HttpError *>(&error))
        return http->statusCode() ? QStringLiteral("HTTP %1").arg(*http->statusCode())
                                  : QStringLiteral("no answer");
    if (dynamic_cast<const TypeError *>(&error))
        return QStringLiteral("malformed answer");
    return QStringLiteral("request failed");
}

// Each asked id's link from an answer, the later element for an id repeated.
QHash<qint64, QString> linksById(const QJsonArray &reports, const QList<qint64> &asked) {
    // An element that is no object turns into an empty one, yields no link and is dropped without
    // a check of its own. A repeated id whose later element has no link keeps the earlier link.
    QHash<qint64, QString> links;
    for (const QJsonValue &element : reports) {
        const QJsonObject report = element.toObject();
        const std::optional<qint64> id = parseId(naming::jsonText(report.value(QStringLiteral("id"))));
        const QJsonValue file = report.value(QStringLiteral("pdfFile"));
        const QString link = naming::jsonText(file.toObject().value(QStringLiteral("linkUrl")));
        if (id && asked.contains(*id) && file.isObject() && !link.isEmpty())
            links.insert(*id, link);
    }
    return links;
}

} // namespace

QCoro::Task<int> refreshLinks(qint64 userId, qint64 projectId, DownloadStatus status,
                              std::optional<QDateTime> harvestedBeforeTime, QObject *context) {
    QPointer<QObject> guardedContext(context);
    auto read = DownloadDatabase::instance().getDownloadsByUserIdAndStatus(userId, projectId, status);
    const QList<DownloadRecord> stored = co_await read;
    QList<DownloadRecord> records;
    for (const DownloadRecord &record : stored) {
        // A record without stored JSON has no file object to put a link into, so it is not asked
        // for.
        if (!record.json.isEmpty() && (!harvestedBeforeTime || harvestedBefore(record, *harvestedBeforeTime)))
            records.append(record);
    }
    if (records.isEmpty())
        co_return 0;

    int refreshed = 0;
    for (const QList<DownloadRecord> &chunk : chunkList(records)) {
        QList<qint64> ids;
        for (const DownloadRecord &record : chunk) {
            if (!ids.contains(record.id))
                ids.append(record.id);
        }
        QJsonArray reports;
        QString failure;
        // The end of the sign-in is kept apart from other failures: it ends the whole refresh, as
        // later chunks would need the sign-in too, while the handler below only gives up this
        // chunk's fresh links. Links written for earlier chunks stay.
        std::exception_ptr signedOut;
        try {
            auto request = fetchReportsByIds(ids, guardedContext.data(), true);
            const QJsonArray answered = co_await request;
            reports = answered;
            if (reports.isEmpty())
                failure = QStringLiteral("refused or empty answer");
        } catch (const SignInExpiredError &) {
            signedOut = std::current_exception();
        } catch (const std::exception &e) {
            failure = failureOf(e);
        }
        if (signedOut)
            std::rethrow_exception(signedOut);
        // The loop goes on after a failure with `reports` still empty, so no link is found and no
        // update is collected for this chunk.
        if (!failure.isEmpty())
            qCInfo(lcDownload).noquote() << QStringLiteral("fresh links: %1 for %2 records; they keep their stored links")
                                                .arg(failure)
                                                .arg(chunk.size());

        const QHash<qint64, QString> links = linksById(reports, ids);
        QList<DownloadDatabase::LinkUpdate> updates;
        for (const DownloadRecord &record : chunk) {
            // JSON that does not parse gives an empty object and the record is skipped; otherwise
            // its text would be replaced by an object holding nothing but a link.
            QJsonObject file = QJsonDocument::fromJson(record.json.toUtf8()).object();
            const QString link = links.value(record.id);
            if (link.isEmpty() || file.isEmpty())
                continue;
            file.insert(QStringLiteral("linkUrl"), link);
            // The JSON as it was read travels beside the new one, because the record can change
            // while the request is awaited. The total is built from what the write reports as
            // changed, not from the number of updates sent.
            updates.append({record.id, record.json,
                            QString::fromUtf8(QJsonDocument(file).toJson(QJsonDocument::Compact))});
        }
        auto write = DownloadDatabase::instance().replaceStoredLinks(updates, status);
        const int changed = co_await write;
        refreshed += changed;
    }
    // The counts cover only the records that passed the filter above: 45 asked for and 40 changed
    // is logged as 5 keeping their link.
    qCInfo(lcDownload).noquote()
        << QStringLiteral("fresh links for project %1 (status %2): %3 of %4 records refreshed, %5 keep their stored link")
               .arg(projectId)
               .arg(int(status))
               .arg(refreshed)
               .arg(records.size())
               .arg(records.size() - refreshed);
    co_return refreshed;
}

QCoro::Task<int> refreshStalePendingLinks(qint64 userId, qint64 projectId, QObject *context) {
    // With a lifetime of one hour this is 3600 seconds back: at 12:00 the cutoff is 11:00.
    const QDateTime cutoff =
        QDateTime::currentDateTime().addSecs(-std::chrono::duration_cast<std::chrono::seconds>(linkLifetime).count());
    auto refreshing = refreshLinks(userId, projectId, DownloadStatus::Downloading, cutoff, context);
    const int refreshed = co_await refreshing;
    co_return refreshed;
}

} // namespace recovery

RestartDownload::RestartDownload(qint64 userId, qint64 projectId, download::Options options, QObject *context)
    : m_userId(userId), m_projectId(projectId), m_options(std::move(options)), m_context(context) {}

QCoro::Task<RestartDownload::Counts> RestartDownload::run(std::function<bool()> alive) {
    // steps is static and gets copies of the members, so the coroutine never touches this object,
    // which may be destroyed while the steps are still under way.
    return steps(m_userId, m_projectId, m_options, m_context, std::move(alive));
}

QCoro::Task<RestartDownload::Counts> RestartDownload::steps(qint64 userId, qint64 projectId,
                                                            download::Options options, QPointer<QObject> context,
                                                            std::function<bool()> alive) {
    // An empty `alive` means the caller never goes away.
    const auto gone = [&] { return alive && !alive(); };
    Counts counts;

    // Before recovery: the records it fills get fresh links of their own.
    auto refreshPending = recovery::refreshStalePendingLinks(userId, projectId, context.data());
    co_await refreshPending;
    auto recover = recovery::recoverUnavailableDownloads(userId, projectId, context.data());
    const int filled = co_await recover;
    counts.filled = filled;
    // Stopping here undoes nothing: the filled records stay at status 0 for a later pending run.
    if (gone()) {
        counts.ended = true;
        co_return counts;
    }

    // No cutoff is given, so failed records are asked for again whatever their age. This must
    // precede the status-2 run, which would otherwise use the old links.
    auto refreshFailed = recovery::refreshLinks(userId, projectId, DownloadStatus::Failed, std::nullopt,
                                                context.data());
    co_await refreshFailed;
    download::Runs &runs = download::Runs::instance();
    auto retryRun = runs.run(projectId, DownloadStatus::Failed, options);
    const download::RunEnd retried = co_await retryRun;
    // A run hands its error back inside RunEnd; rethrowing makes it reach the caller like an error
    // of any other step.
    if (retried.error)
        std::rethrow_exception(retried.error);
    counts.retried = retried.takenUp;
    // A stop ends the whole re-download; the screen shows the stop itself.
    if (gone() || retried.kind == download::RunEnd::Kind::Stopped) {
        counts.ended = true;
        co_return counts;
    }

    // Comes after recovery so that it takes up the records recovery put back to status 0.
    auto pendingRun = runs.run(projectId, DownloadStatus::Downloading, options);
    const download::RunEnd downloaded = co_await pendingRun;
    if (downloaded.error)
        std::rethrow_exception(downloaded.error);
    counts.downloaded = downloaded.takenUp;
    if (gone() || downloaded.kind == download::RunEnd::Kind::Stopped)
        counts.ended = true;
    co_return counts;
}

QString RestartDownload::summaryText(int filled, int retried, int downloaded) {
    // The figures can overlap, since a record filled by recovery may be taken up by the pending
    // run as well: 3 filled and then downloaded shows as 3 in both places.
    if (filled + retried + downloaded < 1)
        return QStringLiteral("暂无需要重新下载的文件");
    return QStringLiteral("已处理：补齐 %1 条，重试 %2 条，下载 %3 条")
        .arg(filled)
        .arg(retried)
        .arg(downloaded);
}

QString RestartDownload::formatError(const std::exception &error) {
    // The HTTP case is tested first so that its status reaches the text: 503 gives "接口请求失败(503)".
    // The casts need the original exception object, so pass the caught reference, not a
    // std::exception copy.
    if (const auto *http = dynamic_cast<const HttpError *>(&error)) {
        if (http->statusCode())
            return QStringLiteral("接口请求失败(%1)").arg(*http->statusCode());
        return QStringLiteral("网络请求失败");
    }
    if (const auto *own = dynamic_cast<const LexoriaError *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}
