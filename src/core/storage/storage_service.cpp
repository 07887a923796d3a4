#include "core/storage/storage_service.h"

#include "core/errors.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent>

#include <qt6keychain/keychain.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// How long start-up waits for the credential store before it falls back to memory.
constexpr auto kKeychainBound = 3000ms;

const QString kPwd = QStringLiteral("pwd");
const QString kToken = QStringLiteral("accessToken");

bool isSecret(const QString &key) { return key == kPwd || key == kToken; }

struct State {
    bool open = false;
    QString profile;
    QHash<QString, QVariant> values; // QString, qint64 or bool
    QHash<QString, QString> secrets;
    bool secretsInMemoryOnly = false;
    bool keychainWarned = false;
    quint64 generation = 0;
    QList<QPointer<QKeychain::Job>> pendingKeychainWrites;
};

State &state() {
    static State s;
    return s;
}

// One writer thread keeps persisting off the UI thread and in order; a job whose snapshot
// is already outdated skips, so a burst of writes costs one file write.
QThreadPool &writerPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

QMutex g_latestMutex;
quint64 g_latestGeneration = 0;

QString sanitizedProfile(const QString &raw) {
    // The profile becomes a folder name: keep it to a plain segment.
    QString p = raw.trimmed();
    p.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
        p = QStringLiteral("default");
    return p;
}

QString keychainService() { return QStringLiteral("Lexoria/") + StorageService::profile(); }

void requireOpen() {
    if (!state().open)
        throw StateError(QStringLiteral("preference store not yet opened"));
}

QJsonObject snapshot() {
    QJsonObject values;
    for (auto it = state().values.cbegin(); it != state().values.cend(); ++it) {
        QJsonObject entry;
        const QVariant &v = it.value();
        if (v.typeId() == QMetaType::Bool) {
            entry[QStringLiteral("type")] = QStringLiteral("bool");
            entry[QStringLiteral("value")] = v.toBool();
        } else if (v.typeId() == QMetaType::LongLong) {
            // As text: JSON numbers would lose 64-bit precision.
            entry[QStringLiteral("type")] = QStringLiteral("int");
            entry[QStringLiteral("value")] = QString::number(v.toLongLong());
        } else {
            entry[QStringLiteral("type")] = QStringLiteral("string");
            entry[QStringLiteral("value")] = v.toString();
        }
        values[it.key()] = entry;
    }
    QJsonObject root;
    root[QStringLiteral("version")] = 1;
    root[QStringLiteral("values")] = values;
    return root;
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qWarning().noquote() << "preferences could not be saved:" << file.errorString();
}

void persist() {
    const quint64 gen = ++state().generation;
    {
        QMutexLocker lock(&g_latestMutex);
        g_latestGeneration = gen;
    }
    const QByteArray bytes = QJsonDocument(snapshot()).toJson(QJsonDocument::Compact);
    const QString path = StorageService::preferenceFilePath();
    writerPool().start([gen, bytes, path] {
        {
            QMutexLocker lock(&g_latestMutex);
            if (gen != g_latestGeneration)
                return; // a newer snapshot follows
        }
        writeFile(path, bytes);
    });
}

// Keeps a broken preference file beside the new one instead of overwriting it silently.
void keepCorrupt(const QString &path, const QString &why) {
    const QString corrupt = path + QStringLiteral(".corrupt");
    QFile::remove(corrupt);
    QFile::copy(path, corrupt);
    qWarning().noquote() << "preference file" << path << why << "- kept as" << corrupt;
}

void loadFile(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "preference file could not be read:" << file.errorString();
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(QStringLiteral("values")).isObject()) {
        keepCorrupt(path, QStringLiteral("is not valid; starting empty"));
        return;
    }
    const QJsonObject values = doc.object().value(QStringLiteral("values")).toObject();
    QStringList dropped;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (isSecret(it.key()))
            continue; // never kept in this file
        const QJsonObject entry = it.value().toObject();
        const QString type = entry.value(QStringLiteral("type")).toString();
        const QJsonValue v = entry.value(QStringLiteral("value"));
        bool ok = false;
        if (type == QLatin1String("string") && v.isString()) {
            state().values.insert(it.key(), v.toString());
            ok = true;
        } else if (type == QLatin1String("bool") && v.isBool()) {
            state().values.insert(it.key(), v.toBool());
            ok = true;
        } else if (type == QLatin1String("int") && v.isString()) {
            const qint64 n = v.toString().toLongLong(&ok);
            if (ok)
                state().values.insert(it.key(), QVariant::fromValue<qint64>(n));
        }
        if (!ok)
            dropped << it.key();
    }
    if (!dropped.isEmpty())
        keepCorrupt(path, QStringLiteral("holds unreadable values for ") + dropped.join(QStringLiteral(", ")) +
                              QStringLiteral("; those keys were left out"));
}

void warnKeychainOnce(const QString &why) {
    if (state().keychainWarned)
        return;
    state().keychainWarned = true;
    qWarning().noquote() << "credential store unavailable (" + why +
                                "); the password and token are kept in memory for this run only";
}

struct ReadOutcome {
    bool reachable = false;
    QString value;
    QString error;
};

QCoro::Task<ReadOutcome> readSecret(QString key) {
    auto *job = new QKeychain::ReadPasswordJob(keychainService());
    job->setAutoDelete(true);
    job->setKey(key);
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    auto finished = qCoro(job, &QKeychain::Job::finished, kKeychainBound);
    job->start();
    const auto result = co_await finished;
    ReadOutcome out;
    if (!result.has_value() || !guard) {
        out.error = QStringLiteral("no answer within the time limit");
        co_return out;
    }
    if (guard->error() == QKeychain::NoError) {
        out.reachable = true;
        out.value = guard->textData();
    } else if (guard->error() == QKeychain::EntryNotFound) {
        out.reachable = true;
    } else {
        out.error = guard->errorString();
    }
    co_return out;
}

void writeSecretToKeychain(const QString &key, const QString &value) {
    auto *job = new QKeychain::WritePasswordJob(keychainService());
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job, [](QKeychain::Job *j) {
        if (j->error() != QKeychain::NoError)
            qWarning().noquote() << "credential store write failed:" << j->errorString();
    });
    state().pendingKeychainWrites.append(job);
    job->start();
}

} // namespace

void StorageService::setProfile(const QString &profile) { state().profile = sanitizedProfile(profile); }

QString StorageService::profile() {
    if (state().profile.isEmpty())
        state().profile = sanitizedProfile(qEnvironmentVariable("LEXORIA_PROFILE"));
    return state().profile;
}

QString StorageService::preferenceFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Lexoria/") +
           profile() + QStringLiteral("/preferences.json");
}

QCoro::Task<> StorageService::init() {
    if (state().open)
        co_return;
    const QString path = preferenceFilePath();
    // Reading a small file; done before anything is shown, so the UI is not held up.
    loadFile(path);

    if (qEnvironmentVariable("LEXORIA_NO_KEYCHAIN") == QLatin1String("1")) {
        state().secretsInMemoryOnly = true;
        warnKeychainOnce(QStringLiteral("disabled by LEXORIA_NO_KEYCHAIN"));
    } else {
        auto pwdTask = readSecret(kPwd);
        auto tokenTask = readSecret(kToken);
        const ReadOutcome pwd = co_await pwdTask;
        const ReadOutcome token = co_await tokenTask;
        if (pwd.reachable && token.reachable) {
            state().secrets.insert(kPwd, pwd.value);
            state().secrets.insert(kToken, token.value);
        } else {
            state().secretsInMemoryOnly = true;
            warnKeychainOnce(pwd.reachable ? token.error : pwd.error);
        }
    }
    state().open = true;
}

bool StorageService::isOpen() { return state().open; }

void StorageService::saveSpString(const QString &key, const QString &value) {
    requireOpen();
    if (isSecret(key)) {
        state().secrets.insert(key, value);
        if (!state().secretsInMemoryOnly)
            writeSecretToKeychain(key, value);
        return;
    }
    state().values.insert(key, value);
    persist();
}

void StorageService::saveSpInt(const QString &key, qint64 value) {
    requireOpen();
    state().values.insert(key, QVariant::fromValue<qint64>(value));
    persist();
}

void StorageService::saveSpBool(const QString &key, bool value) {
    requireOpen();
    state().values.insert(key, value);
    persist();
}

void StorageService::setObject(const QString &key, const QJsonValue &value) {
    // QJsonDocument only wraps arrays and objects; a scalar is encoded through a one-element
    // array whose brackets are then removed.
    QString text;
    if (value.isArray())
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    else if (value.isObject())
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    else {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        text = QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    }
    saveSpString(key, text);
}

QString StorageService::getString(const QString &key) {
    requireOpen();
    if (isSecret(key))
        return state().secrets.value(key);
    const auto it = state().values.constFind(key);
    if (it == state().values.cend())
        return QString();
    if (it->typeId() != QMetaType::QString)
        throw TypeError(QStringLiteral("preference \"%1\" is not a text").arg(key));
    return it->toString();
}

std::optional<qint64> StorageService::getSpInt(const QString &key) {
    requireOpen();
    const auto it = state().values.constFind(key);
    if (it == state().values.cend())
        return std::nullopt;
    if (it->typeId() != QMetaType::LongLong)
        throw TypeError(QStringLiteral("preference \"%1\" is not an integer").arg(key));
    return it->toLongLong();
}

QCoro::Task<bool> StorageService::getSpBool(const QString &key) {
    requireOpen();
    const auto it = state().values.constFind(key);
    if (it == state().values.cend())
        co_return false;
    if (it->typeId() != QMetaType::Bool)
        throw TypeError(QStringLiteral("preference \"%1\" is not a boolean").arg(key));
    co_return it->toBool();
}

QCoro::Task<> StorageService::flush() {
    // The writer thread runs jobs in order, so an empty job completes after every earlier one.
    QFuture<void> done = QtConcurrent::run(&writerPool(), [] {});
    co_await done;
    auto pending = state().pendingKeychainWrites;
    state().pendingKeychainWrites.clear();
    for (const QPointer<QKeychain::Job> &job : pending) {
        if (!job)
            continue;
        auto finished = qCoro(job.data(), &QKeychain::Job::finished, kKeychainBound);
        co_await finished;
    }
}

void StorageService::resetForTesting() {
    writerPool().waitForDone();
    State &s = state();
    s.open = false;
    s.values.clear();
    s.secrets.clear();
    s.secretsInMemoryOnly = false;
    s.keychainWarned = false;
    s.pendingKeychainWrites.clear();
}

bool StorageService::credentialsInMemoryOnly() { return state().secretsInMemoryOnly; }
