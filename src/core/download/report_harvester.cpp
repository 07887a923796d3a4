#include "core/download/report_harvester.h"

#include "core/errors.h"
#include "core/files/folders.h"
#include "core/files/report_naming.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/download/transfer/download_failure.h"
#include "core/utils/async.h"
#include "core/utils/log.h"

#include <QCoroFuture>
#include <QDate>
#include <QtConcurrent>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <optional>
#include <utility>

// Awaited calls are stored in locals first and handlers only record what happened: see the
// coroutine rules in docs/architecture.md.

namespace {

// A record that cannot be downloaded as it stands: the reason, and "下载失败" where it had a PDF.
void failRecord(DownloadRecord &record, const DownloadFailure &failure) {
    record.errorMsg = failure.reasonText();
    if (record.status == DownloadStatus::Downloading)
        record.status = DownloadStatus::Failed;
}

} // namespace

struct ReportHarvester::State {
    Project project;
    QString saveFolder;
    QPointer<download::ReportListFetch> fetch; // a child of the harvester
    bool cancelled = false;
    int failedWrites = 0;
    naming::PathClaims paths; // every target path recorded or given out by this harvest, by record
};

ReportHarvester::ReportHarvester(Project project, QString saveFolder, QObject *context,
                                 std::function<bool()> alive, QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>()) {
    m_state->project = std::move(project);
    m_state->saveFolder = std::move(saveFolder);
    m_state->fetch = new download::ReportListFetch(m_state->project.id, context, std::move(alive), this);
    connect(m_state->fetch, &download::ReportListFetch::progress, this, &ReportHarvester::progress);
}

ReportHarvester::~ReportHarvester() = default;

int ReportHarvester::failedWrites() const {
    return m_state->failedWrites;
}

void ReportHarvester::cancel() {
    m_state->cancelled = true;
    if (m_state->fetch)
        m_state->fetch->cancel();
}

void ReportHarvester::setPagesAtOnce(int pages) {
    if (m_state->fetch)
        m_state->fetch->setPagesAtOnce(pages);
}

QString ReportHarvester::progressText(int processed, int total) {
    if (total < 1)
        return QStringLiteral("正在获取总数...");
    return QStringLiteral("已下载 %1 / %2 条").arg(processed).arg(total);
}

QString ReportHarvester::studentEntry(const download::ListedReport &report) {
    return QStringLiteral("%1（%2）").arg(report.studentName, report.studentNo);
}

QCoro::Task<QStringList> ReportHarvester::studentEntries(QList<download::ListedReport> chosen) {
    QFuture<QStringList> naming = QtConcurrent::run([chosen = std::move(chosen)] {
        QStringList entries;
        entries.reserve(chosen.size());
        for (const download::ListedReport &report : chosen)
            entries.append(studentEntry(report));
        return entries;
    });
    co_await naming;
    co_return naming.takeResult();
}

QCoro::Task<HarvestResult> ReportHarvester::run(download::Scope scope, std::optional<download::ReportList> known) {
    m_state->cancelled = false;
    return harvest(m_state, QPointer<ReportHarvester>(this), std::move(scope), std::move(known));
}

QString ReportHarvester::claimFileName(State &state, const QString &folder, const QJsonObject &pdfFile,
                                       const QString &studentNo, qint64 recordId) {
    // Collisions are judged on the name the download service will save under; a distinct name
    // is kept by that service as it is.
    const QString savedAs = naming::reportFileName(pdfFile, naming::Variant::DownloadService);
    const QString claimed = state.paths.claim(folder, savedAs, studentNo, recordId);
    return claimed == savedAs ? naming::reportFileName(pdfFile, naming::Variant::Harvest) : claimed;
}

void ReportHarvester::reserveRecordedPaths(State &state, const QList<DownloadRecord> &recorded) {
    for (const DownloadRecord &r : recorded) {
        if (r.status == DownloadStatus::Unavailable || r.fileName.isEmpty())
            continue;
        // A harvest's own ".pdf" name is the one the download service saves under; only other
        // names need the stored PDF file object to tell.
        const QString savedAs = r.fileName.endsWith(QLatin1String(".pdf"))
                                    ? r.fileName
                                    : naming::fileNameForDownload(QJsonDocument::fromJson(r.json.toUtf8()).object(),
                                                                  r.fileName);
        state.paths.reserve(r.folder, savedAs, r.id);
    }
}

QList<DownloadRecord> ReportHarvester::recordsFor(State &state, const QList<download::ListedReport> &chosen,
                                                  qint64 userId, const QString &projectFolderName) {
    const QDate today = QDate::currentDate(); // one date for the whole harvest
    const QString projectIdText = state.project.id;
    QList<DownloadRecord> records;
    records.reserve(chosen.size());
    for (const download::ListedReport &listed : chosen) {
        DownloadRecord record;
        record.id = listed.id;
        record.studentNo = listed.studentNo;
        record.projectId = state.project.numericId();
        record.userId = userId;
        record.title = state.project.title;
        record.status = DownloadStatus::Unavailable;
        record.studentName = listed.studentName;
        record.className = listed.className;
        record.schoolName = listed.schoolName;
        record.subject = state.project.subject;
        const QJsonValue pdfFile = listed.report.value(QStringLiteral("pdfFile"));
        if (pdfFile.isObject()) {
            record.json = QString::fromUtf8(QJsonDocument(pdfFile.toObject()).toJson(QJsonDocument::Compact));
            record.status = DownloadStatus::Downloading;
        }
        try {
            record.folder = naming::reportFolder(state.saveFolder, projectFolderName, projectIdText, listed.report, today);
        } catch (const TypeError &e) {
            // A report without its path fails alone: no folder is made of it, the others go on.
            qCInfo(lcDownload).noquote() << "report" << listed.id << "of project" << projectIdText
                                         << "is incomplete:" << e.text();
            failRecord(record, DownloadFailure::of(DownloadFailure::Kind::IncompleteReport,
                                                   DownloadFailure::Detail::NoFilePath));
            records.append(record);
            continue;
        }
        if (pdfFile.isObject())
            record.fileName = claimFileName(state, record.folder, pdfFile.toObject(), listed.studentNo, listed.id);
        // One folder that cannot be made fails its record, not the project.
        try {
            files::createFolder(record.folder);
        } catch (const FileError &e) {
            // The refusal names the teacher's folders: the console has it, the record keeps a
            // fixed reason.
            qCDebug(lcDownload).noquote() << "folder not made:" << e.text();
            failRecord(record, DownloadFailure::of(DownloadFailure::Kind::FileWrite,
                                                   DownloadFailure::Detail::FolderNotCreated));
        }
        records.append(record);
    }
    return records;
}

QCoro::Task<HarvestResult> ReportHarvester::harvest(std::shared_ptr<State> state, QPointer<ReportHarvester> self,
                                                    download::Scope scope,
                                                    std::optional<download::ReportList> known) {
    state->paths.clear();
    download::ReportList list;
    if (known) {
        list = std::move(*known);
    } else {
        if (!state->fetch)
            co_return HarvestResult::refuse({HarvestRefusal::Closed, QString()});
        auto reading = state->fetch->run();
        download::ReportListResult read = co_await reading;
        if (!read.ok())
            co_return HarvestResult::refuse(read.refusal());
        list = std::move(read.value());
    }
    if (state->cancelled)
        co_return HarvestResult::refuse({HarvestRefusal::Cancelled, QStringLiteral("已取消")});

    QList<download::ListedReport> chosen = list.chosen(scope);
    if (chosen.isEmpty() && !scope.isAll())
        co_return HarvestResult::refuse({HarvestRefusal::NoMatch, download::noMatchText(scope, list)});
    if (self) {
        auto naming = studentEntries(chosen);
        const QStringList entries = co_await naming;
        if (self)
            emit self->students(entries);
    }

    Harvested harvested;
    harvested.countNotice = list.countNotice();
    if (!harvested.countNotice.isEmpty())
        qCInfo(lcDownload).noquote() << "project" << state->project.id << ":" << harvested.countNotice;
    std::optional<QString> failure;
    try {
        // Records filed under no user would never show in any list: no user, no harvest.
        const std::optional<qint64> userId = preferences::userId();
        if (!userId)
            throw StateError(QStringLiteral("no signed-in user id is stored"));
        // The project's own folder, decided at its first harvest under this save folder: a
        // project with the same title never writes into it.
        DownloadDatabase &db = DownloadDatabase::instance();
        auto claiming = db.claimProjectFolder(*userId, state->project.numericId(), state->saveFolder,
                                              naming::projectFolderNames(state->project.title, state->project.id));
        // Every path a record already saves to in it stays that record's.
        QString projectFolder;
        try {
            const QString claimed = co_await claiming;
            projectFolder = claimed;
            auto reading = db.recordsUnder(projectFolder);
            const QList<DownloadRecord> recorded = co_await reading;
            reserveRecordedPaths(*state, recorded);
        } catch (...) {
            state->failedWrites += int(chosen.size()); // none of them could be written
            throw;
        }
        // Naming every report, making its folder and building its insert grow with the
        // project: a worker thread does them while the window stays responsive. Nothing else
        // touches the state meanwhile.
        struct Built {
            QList<DownloadRecord> records;
            QList<DownloadDatabase::Statement> inserts;
        };
        QFuture<Built> building =
            QtConcurrent::run([state, chosen, userId = *userId,
                               folderName = projectFolder.mid(state->saveFolder.size() + 1)] {
                Built built;
                built.records = recordsFor(*state, chosen, userId, folderName);
                built.inserts = DownloadDatabase::insertOrReplaceStatements(built.records);
                return built;
            });
        co_await building;
        Built built = building.takeResult();
        const QList<DownloadRecord> &records = built.records;
        const int pdfs = int(std::count_if(records.cbegin(), records.cend(), [](const DownloadRecord &r) {
            return r.status == DownloadStatus::Downloading;
        }));
        const int written = int(records.size());
        // One transaction for the whole harvest, waited for: all records or none, and no
        // download starts before they are in.
        auto inserting = db.writeGroup(std::move(built.inserts), DbTaskPriority::low);
        try {
            co_await inserting;
        } catch (...) {
            state->failedWrites += written;
            throw;
        }
        harvested.records = written;
        qCDebug(lcDownload).noquote() << "harvest of project" << state->project.id << ":" << written
                                      << "records," << pdfs << "with a PDF";
        lexoria::releaseOnWorker(std::move(list), std::move(chosen), std::move(built.records),
                                 std::exchange(state->paths, {}));
        if (pdfs == 0)
            co_return HarvestResult::refuse({HarvestRefusal::NothingToDownload, QString(), written});
    } catch (const LexoriaError &e) {
        failure = e.text();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        qCWarning(lcDownload).noquote() << "harvest failed:" << *failure;
        co_return HarvestResult::refuse({HarvestRefusal::Failed, *failure, 0});
    }
    co_return harvested;
}
