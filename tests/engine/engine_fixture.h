#pragma once

#include "core/errors.h"
#include "core/api/http_client.h"
#include "core/storage/download_database.h"
#include "core/storage/storage_service.h"
#include "demo_server.h"
#include "profile.h"
#include "task_runner.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

template <typename T> using Outcome = testsupport::Outcome<T>;

namespace engine_test {

template <typename T> auto run(QCoro::Task<T> task) {
    return testsupport::runTask(std::move(task));
}

inline Outcome<bool> runVoid(QCoro::Task<> task) {
    return testsupport::runTask(std::move(task));
}

// Lets the event loop run for a while (timers, replies) without a nested wait on a task.
inline void pump(int ms) {
    auto sleep = [](int duration) -> QCoro::Task<bool> {
        auto wait = QCoro::sleepFor(std::chrono::milliseconds(duration));
        co_await wait;
        co_return true;
    };
    run(sleep(ms));
}

// Lets the event loop run until pred holds; false when it did not within timeoutMs.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 15000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (pred())
            return true;
        pump(20);
    }
    return pred();
}

// A fresh preference profile with nothing stored, as at a first start.
inline bool freshStorage() {
    return testsupport::openEmptyProfile().isEmpty();
}

// A new database file in the test's working directory.
inline bool freshDatabase(const QString &name) {
    if (!runVoid(DownloadDatabase::instance().closeForTesting()).ok())
        return false;
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("data/%1.db").arg(name));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    DownloadDatabase::instance().setDatabasePath(path);
    return true;
}

inline void useBaseUrl(const QString &baseUrl, const QString &caFile = {}) {
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(baseUrl);
    settings.caCertificateFile = caFile;
    HttpClient::init(settings);
}

inline void useServer(const demo::DemoServer &server, const QString &caFile = {}) {
    useBaseUrl(server.baseUrl(), caFile);
}

// An address on 127.0.0.1 where nobody listens.
inline QString closedPortBaseUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// A self-signed certificate for 127.0.0.1 and localhost in dir; false when openssl cannot make one.
inline bool makeCertificate(const QString &dir, QString *cert, QString *key) {
    *cert = dir + QStringLiteral("/cert.pem");
    *key = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                   "-keyout", *key, "-out", *cert, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// Every record of a project, by id.
inline QMap<qint64, DownloadRecord> records(qint64 userId, qint64 projectId) {
    QMap<qint64, DownloadRecord> byId;
    const auto found = run(DownloadDatabase::instance().getDownloadsByUserId(userId, projectId));
    if (found.ok())
        for (const DownloadRecord &record : *found.value)
            byId.insert(record.id, record);
    return byId;
}

inline QString compactJson(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace engine_test
