// A download run in a process of its own, for the tests that kill it: runs the pending run of
// one project on a given database and exits 0 when it ended.
//   engine_download_child DATABASE USER_ID PROJECT_ID
#include "core/download/background_download_service.h"
#include "core/storage/download_database.h"
#include "core/storage/preference_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

QCoro::Task<> runPendingDownloads(QString database, qint64 userId, qint64 projectId) {
    int code = 1;
    try {
        auto opening = StorageService::init();
        co_await opening;
        StorageService::setInt(prefkey::userId, userId);
        DownloadDatabase::prepareEngine();
        DownloadDatabase::instance().setDatabasePath(database);
        BackgroundDownloadService::Options options;
        BackgroundDownloadService service(projectId, DownloadStatus::Downloading, options);
        auto running = service.startDownloadFromLocalDb();
        const int taken = co_await running;
        std::printf("taken %d\n", taken);
        code = 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
    }
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QTimer::singleShot(0, &app, [&] {
        lexoria::detach(runPendingDownloads(args.at(1), args.at(2).toLongLong(), args.at(3).toLongLong()), "download");
    });
    return app.exec();
}
