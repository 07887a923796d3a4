/*
 * Builds one world on the first call to world() and shares it between inputs, so state left by one
 * input can still be there for the next. Order matters in makeWorld: the folders and environment
 * variables are set before the preference store opens, and the demo service runs before the client
 * signs in. A target then queues its raw answer with answerWith, drives the client through settle,
 * and fail ends the process on a finding.
 */
#include "fuzz_harness.h"

#include "core/api/http_client.h"
#include "core/signin/auth_service.h"
#include "core/storage/download_database.h"
#include "core/storage/preference_keys.h"
#include "core/storage/storage_service.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTemporaryDir>

namespace fuzz {

namespace {

// makeWorld creates these and checkNothingOutsideSaveFolder accepts nothing else, so a folder
// newly added to the root has to be listed here.
const QStringList kMadeAtStart = {QStringLiteral("config"), QStringLiteral("runtime"), QStringLiteral("data"),
                                  QStringLiteral("save")};

World *makeWorld() {
    // Static because QCoreApplication refers to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "lexoria-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // The console lines of the client would drown the fuzzer's own output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    static QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    auto *w = new World;
    w->root = dir.path();
    for (const QString &sub : kMadeAtStart)
        QDir(w->root).mkpath(sub);
    QFile::setPermissions(w->root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    w->saveFolder = w->root + QStringLiteral("/save");
    qputenv("XDG_CONFIG_HOME", (w->root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (w->root + QStringLiteral("/runtime")).toUtf8());
    qputenv("LEXORIA_NO_KEYCHAIN", "1");
    StorageService::setProfile(QStringLiteral("fuzz"));
    if (!settleVoid(StorageService::init()))
        fail(QStringLiteral("the preference store does not open"));
    DownloadDatabase::instance().setDatabasePath(w->root + QStringLiteral("/data/report.db"));

    w->server.seedDefault();
    w->server.start();
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(w->server.baseUrl());
    settings.receiveTimeoutMs = 10000;
    HttpClient::init(settings);
    // settle gives an empty optional when the client throws a LexoriaError, so the check below
    // tests both the optional and what it holds.
    const auto signedIn =
        settle(signin::login(nullptr, QStringLiteral("demo"), QStringLiteral("demo123"), false));
    const auto profile = settle(signin::getUserProfile(nullptr));
    if (!signedIn || !signedIn->ok() || !profile || !*profile)
        fail(QStringLiteral("the demo teacher cannot sign in"));
    w->userId = StorageService::getInt(prefkey::userId).value_or(0);
    return w;
}

} // namespace

World &world() {
    static World *w = makeWorld();
    return *w;
}

void answerWith(const char *path, const QByteArray &body, int times) {
    world().server.setRawResponse(QString::fromLatin1(path), body, QStringLiteral("application/json"), times);
}

QByteArray bytes(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

void fail(const QString &what) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

void checkNothingOutsideSaveFolder() {
    // Hidden entries count too: a file written to save/../.x shows up as .x in the root and fails.
    const QStringList entries =
        QDir(world().root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries)
        if (!kMadeAtStart.contains(entry))
            fail(QStringLiteral("\"%1\" was made outside the save folder").arg(entry));
}

namespace detail {
// waitFor spins an event loop until the task ends, so the application object has to exist by then.
void runToEnd(QCoro::Task<bool> task) {
    QCoro::waitFor(std::move(task));
}
} // namespace detail

} // namespace fuzz
