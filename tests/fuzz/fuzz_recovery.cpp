// The answer of create-writing-reports for three records that had no PDF.
#include "core/download/download_recovery.h"
#include "core/storage/data_service.h"
#include "fuzz_harness.h"

namespace {
constexpr qint64 kProject = 987655;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::World &w = fuzz::world();
    DbHelper &db = DbHelper::instance();
    for (qint64 id = 1; id <= 3; ++id)
        fuzz::settle(db.insertDownload2(id, QStringLiteral("S%1").arg(id), kProject, w.userId,
                                        QStringLiteral("恢复"), 3, QStringLiteral("学生%1").arg(id),
                                        QStringLiteral("三班"), QStringLiteral("1"), QString(),
                                        w.saveFolder + QStringLiteral("/恢复/三班"), QString()));
    fuzz::answerWith(demo::kPathRecovery, fuzz::bytes(data, size), 1);
    fuzz::settle(recovery::recoverUnavailableDownloads(w.userId, kProject));
    return 0;
}
