// The answer of create-writing-reports for three records that had no PDF.
#include "core/download/download_recovery.h"
#include "core/storage/download_database.h"
#include "fuzz_harness.h"

namespace {
// Shared by the records and the recovery call, so both refer to the same project.
constexpr qint64 kProject = 987655;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::World &w = fuzz::world();
    DownloadDatabase &db = DownloadDatabase::instance();
    // The database outlives an input, so the same three records are written again as Unavailable
    // before each run; otherwise one input's changes could carry over to the next.
    for (qint64 id = 1; id <= 3; ++id) {
        DownloadRecord record;
        record.id = id;
        record.studentNo = QStringLiteral("S%1").arg(id);
        record.projectId = kProject;
        record.userId = w.userId;
        record.title = QStringLiteral("恢复");
        record.status = DownloadStatus::Unavailable;
        record.studentName = QStringLiteral("学生%1").arg(id);
        record.className = QStringLiteral("三班");
        record.folder = w.saveFolder + QStringLiteral("/恢复/三班");
        fuzz::settle(db.insertOrReplaceRecord(record));
    }
    // Queued for one request only, so the input does not answer later requests to this path.
    fuzz::answerWith(demo::kPathRecovery, fuzz::bytes(data, size), 1);
    fuzz::settle(recovery::recoverUnavailableDownloads(w.userId, kProject));
    return 0;
}
