// A second program on the same preference profile, as lexoria-cli beside the window is:
//   preferences_child <profile> keys <prefix> <count>
//       sets "<prefix>0" .. "<prefix><count-1>" one after another, each written before the next
//   preferences_child <profile> quit <key> <value>
//       sets key and ends at once, without waiting for the write
//   preferences_child <profile> signin <account> <token> <uId>
//       stores a sign-in as signin::login and the profile answer do
// Ends with 0 once everything is written.
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>
#include <cstdio>

namespace {

QCoro::Task<int> run(QStringList args) {
    QCoro::Task<> opening = StorageService::init();
    co_await opening;
    const QString mode = args.value(1);
    if (mode == QLatin1String("keys") && args.size() == 4) {
        const int count = args[3].toInt();
        for (int i = 0; i < count; ++i) {
            StorageService::setString(args[2] + QString::number(i), QString::number(i));
            QCoro::Task<> flushing = StorageService::flush();
            co_await flushing;
        }
    } else if (mode == QLatin1String("signin") && args.size() == 5) {
        preferences::storeSignIn(false, args[2], QString(), args[3], QStringLiteral("iv"));
        preferences::setProfileNumber(preferences::ProfileField::UserId, args[4].toLongLong());
        preferences::setSignedIn(true);
    } else {
        std::fprintf(stderr, "usage: preferences_child <profile> keys <prefix> <count> | quit <key> <value> | "
                             "signin <account> <token> <uId>\n");
        co_return 2;
    }
    QCoro::Task<> flushing = StorageService::flush();
    co_await flushing;
    co_return 0;
}

QCoro::Task<> runAndExit(QStringList args) {
    QCoro::Task<int> running = run(std::move(args));
    const int code = co_await running;
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: preferences_child <profile> ...\n");
        return 2;
    }
    StorageService::setProfile(args[0]);
    if (args.value(1) == QLatin1String("quit") && args.size() == 4) {
        // Set, and the program ends without returning to its event loop, as a window closed
        // right after a change.
        QCoro::waitFor(StorageService::init());
        StorageService::setString(args[2], args[3]);
        return 0;
    }
    QTimer::singleShot(0, &app, [args] { lexoria::detach(runAndExit(args), "preferences child"); });
    return app.exec();
}
