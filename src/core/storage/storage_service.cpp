#include "core/storage/storage_service.h"

#include "core/errors.h"
#include "core/storage/private_files.h"
#include "core/utils/async.h"
#include "core/utils/log.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>
#include <QtConcurrent>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// How long one credential job may take before the store stops waiting for it. QtKeychain has
// no availability check, and a locked keyring with a display can wait for a password forever.
constexpr auto kKeychainBound = 3000ms;

const QString kPwd = QStringLiteral("pwd");
const QString kToken = QStringLiteral("accessToken");
const QString kProxyPassword = QStringLiteral("proxyPassword");

bool isSecret(const QString &key) {
    return key == kPwd || key == kToken || key == kProxyPassword;
}

// What a finished (or abandoned) credential job reported.
struct JobOutcome {
    bool answered = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

struct State {
    bool open = false;
    QString profile;
    QHash<QString, QVariant> values; // QString, qint64 or bool
    QHash<QString, QString> secrets; // "pwd", "accessToken" and "proxyPassword"
    QHash<QString, int> secretParts; // how many credential entries each secret occupies
    bool secretsInMemoryOnly = false;
    bool keychainWarned = false;
    QList<QFuture<JobOutcome>> keychainWrites; // not yet known to be done
};

State &state() {
    static State s;
    return s;
}

// One writer thread keeps file work off the UI thread and in order.
QThreadPool &writerPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// A write job whose snapshot is no longer the newest skips, so a burst of writes costs one
// file write and the file always ends with the last snapshot.
QMutex g_latestMutex;
quint64 g_latestGeneration = 0;
quint64 g_generation = 0; // UI thread only

QString sanitizedProfile(const QString &raw) {
    // The profile becomes a folder name: keep it to one plain segment.
    QString p = raw.trimmed();
    p.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
        p = QStringLiteral("default");
    return p;
}

QString keychainService() {
    return QStringLiteral("Lexoria/") + StorageService::profile();
}

void requireOpen() {
    if (!state().open)
        throw StateError(QStringLiteral("preference store not yet opened (StorageService::init)"));
}

// ---- preference file -------------------------------------------------------------------

const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");
const QString kValues = QStringLiteral("values");

QByteArray encode(const QHash<QString, QVariant> &values) {
    QJsonObject entries;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant &v = it.value();
        QJsonObject entry;
        if (v.typeId() == QMetaType::Bool) {
            entry[kType] = QStringLiteral("bool");
            entry[kValue] = v.toBool();
        } else if (v.typeId() == QMetaType::LongLong) {
            // As text: a JSON number is a double and would lose 64-bit precision.
            entry[kType] = QStringLiteral("int");
            entry[kValue] = QString::number(v.toLongLong());
        } else {
            entry[kType] = QStringLiteral("string");
            entry[kValue] = v.toString();
        }
        entries[it.key()] = entry;
    }
    const QJsonObject root{{QStringLiteral("version"), 1}, {kValues, entries}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Reads one entry of the file; no value when it does not have the shape this code writes.
std::optional<QVariant> decodeEntry(const QJsonValue &json) {
    const QJsonObject entry = json.toObject();
    const QString type = entry.value(kType).toString();
    const QJsonValue v = entry.value(kValue);
    if (type == QLatin1String("string") && v.isString())
        return QVariant(v.toString());
    if (type == QLatin1String("bool") && v.isBool())
        return QVariant(v.toBool());
    if (type == QLatin1String("int") && v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        if (ok)
            return QVariant::fromValue<qint64>(n);
    }
    return std::nullopt;
}

struct LoadResult {
    QHash<QString, QVariant> values;
    bool hadSecrets = false; // a stale copy of a credential that must leave the file
};

// Worker thread. A broken file never stops start-up: it is kept beside as "<file>.corrupt"
// so nothing is lost silently, and the store opens without what could not be read.
LoadResult loadFile(const QString &path) {
    LoadResult result;
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcStorage).noquote() << "preference file could not be read:" << file.errorString();
        return result;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    const QString corrupt = path + QStringLiteral(".corrupt");
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(kValues).isObject()) {
        QFile::remove(corrupt);
        // Moved aside, so the next save cannot overwrite it.
        if (!QFile::rename(path, corrupt))
            QFile::copy(path, corrupt);
        privatefiles::protectFile(corrupt);
        qCWarning(lcStorage).noquote()
            << "preference file" << path << "is not valid; starting with empty preferences;"
            << "the file was kept as" << corrupt;
        return result;
    }
    const QJsonObject values = doc.object().value(kValues).toObject();
    QStringList dropped;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (isSecret(it.key())) {
            result.hadSecrets = true; // credentials live in the credential store only
            continue;
        }
        if (const auto value = decodeEntry(it.value()))
            result.values.insert(it.key(), *value);
        else
            dropped << it.key();
    }
    if (!dropped.isEmpty()) {
        QFile::remove(corrupt);
        QFile::copy(path, corrupt);
        privatefiles::protectFile(corrupt);
        qCWarning(lcStorage).noquote() << "preference file" << path << "holds unreadable values for"
                                       << dropped.join(QStringLiteral(", "))
                                       << "- those keys were left out; the file was kept as" << corrupt;
    }
    return result;
}

void writeFile(const QString &path, const QByteArray &bytes) {
    // The preferences name the teacher and the school: the profile's folder, the folder of
    // every profile and the file are this account's only.
    const QString folder = QFileInfo(path).absolutePath();
    privatefiles::protectFolder(QFileInfo(folder).absolutePath());
    privatefiles::protectFolder(folder);
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    if (opened && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qCWarning(lcStorage) << "the preference file could not be made private to this account";
    if (!opened || file.write(bytes) != bytes.size() || !file.commit())
        qCWarning(lcStorage).noquote()
            << "preferences could not be saved to" << path << ":" << file.errorString();
}

// Takes a snapshot of the in-memory copy and hands it to the writer thread.
void persist() {
    const quint64 gen = ++g_generation;
    {
        QMutexLocker lock(&g_latestMutex);
        g_latestGeneration = gen;
    }
    const QByteArray bytes = encode(state().values);
    const QString path = StorageService::preferenceFilePath();
    writerPool().start([gen, bytes, path] {
        {
            QMutexLocker lock(&g_latestMutex);
            if (gen != g_latestGeneration)
                return; // a newer snapshot is queued behind this one
        }
        writeFile(path, bytes);
    });
}

// ---- credential store ------------------------------------------------------------------

void warnKeychainOnce(const QString &why) {
    if (state().keychainWarned)
        return;
    state().keychainWarned = true;
    qCWarning(lcStorage).noquote() << "credential store unavailable (" + why +
                                          "); the password and token are kept in memory for this run only";
}

// Starts a credential job and gives what it reported, or "not answered" after the bound. A
// job that has not answered by then finishes (or not) on its own and deletes itself.
QFuture<JobOutcome> runBounded(QKeychain::Job *job) {
    auto promise = std::make_shared<QPromise<JobOutcome>>();
    promise->start();
    const auto settle = [promise](const JobOutcome &outcome) {
        if (promise->future().isFinished())
            return;
        promise->addResult(outcome);
        promise->finish();
    };
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job, [settle](QKeychain::Job *j) {
        JobOutcome outcome;
        outcome.answered = true;
        outcome.error = j->error();
        outcome.errorString = j->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j))
            outcome.text = read->textData();
        settle(outcome);
    });
    QTimer::singleShot(kKeychainBound, [settle] { settle(JobOutcome{}); });
    job->start();
    return promise->future();
}

// The Windows credential store keeps a value of limited size in one entry, and a service
// token can be longer. A longer value is kept in numbered entries, named by partKey(): the
// first part under the key, the others under "<key>.1", "<key>.2", ..., each at most
// kPartBytes bytes of UTF-8 (on Windows every name carries the service in front). Every
// platform uses this layout, so one code path is tested everywhere; a short value keeps the
// one entry under its key.
#ifdef Q_OS_WIN
// QtKeychain (0.15) keeps an entry of CRED_MAX_CREDENTIAL_BLOB_SIZE bytes or more encrypted
// and spread over the entry's attributes, and MinGW's wincred.h says 512 there (the Windows
// SDK: 2,560). Parts below 512 bytes stay plain entries of their own with either header, and
// need no attributes (which Wine does not keep).
constexpr qsizetype kPartBytes = 511;
#else
constexpr qsizetype kPartBytes = 2560;
#endif
// A store that keeps answering is not read forever.
constexpr int kMaxParts = 64;

QString partKey(const QString &key, int index) {
    const QString part = index == 0 ? key : key + QLatin1Char('.') + QString::number(index);
#ifdef Q_OS_WIN
    // QtKeychain names a Credential Manager entry by its key alone and drops the service, so
    // two profiles of one Windows account would share their password and token. The entry
    // name carries the service there ("Lexoria/<profile>/accessToken.1").
    return keychainService() + QLatin1Char('/') + part;
#else
    return part;
#endif
}

// value in parts of at most kPartBytes bytes of UTF-8, never cut inside a character.
QStringList splitSecret(const QString &value) {
    QStringList parts;
    QString part;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < value.size();) {
        const char16_t c = value[i].unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < value.size() && value[i + 1].isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        const qsizetype size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + size > kPartBytes) {
            parts << part;
            part.clear();
            bytes = 0;
        }
        part += QStringView(value).mid(i, length);
        bytes += size;
        i += length;
    }
    parts << part;
    return parts;
}

QFuture<JobOutcome> readEntry(const QString &entry) {
    auto *job = new QKeychain::ReadPasswordJob(keychainService());
    job->setKey(entry);
    return runBounded(job);
}

struct SecretRead {
    JobOutcome outcome; // the joined text, or the first read that failed
    int parts = 0;
};

// Reads the parts of key in order until the store has no further one.
QCoro::Task<SecretRead> readSecret(QString key) {
    SecretRead result;
    for (int index = 0; index < kMaxParts; ++index) {
        QFuture<JobOutcome> reading = readEntry(partKey(key, index));
        const JobOutcome outcome = co_await reading;
        if (outcome.answered && outcome.error == QKeychain::EntryNotFound && index > 0)
            break;
        if (!outcome.answered || outcome.error != QKeychain::NoError) {
            result.outcome = outcome; // absent (EntryNotFound) or failed
            co_return result;
        }
        result.outcome.answered = true;
        result.outcome.text += outcome.text;
        result.parts = index + 1;
    }
    co_return result;
}

QString failureText(const JobOutcome &outcome) {
    return outcome.answered ? outcome.errorString
                            : QStringLiteral("no answer within %1 s").arg(kKeychainBound.count() / 1000);
}

// A store that cannot take a write is not asked again this run: later writes would fail or
// wait the same way. The value itself is already in memory.
QCoro::Task<> watchWrite(QFuture<JobOutcome> write) {
    const JobOutcome outcome = co_await write;
    // Removing a part that is not there leaves the store as wanted.
    if (outcome.answered &&
        (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound))
        co_return;
    state().secretsInMemoryOnly = true;
    warnKeychainOnce(failureText(outcome));
}

void track(QKeychain::Job *job) {
    QFuture<JobOutcome> write = runBounded(job);
    auto &writes = state().keychainWrites;
    writes.removeIf([](const QFuture<JobOutcome> &f) { return f.isFinished(); });
    writes.append(write);
    lexoria::detach(watchWrite(write), "credential store write");
}

// QtKeychain runs its jobs in the order they were started, so a later value of the same key
// always lands after an earlier one.
void writeSecret(const QString &key, const QString &value) {
    if (value.isEmpty()) {
        // An empty secret is no secret: its entries leave the store, so a password the teacher
        // did not ask to keep leaves no trace there.
        const int stored = std::max(state().secretParts.value(key, 0), 1);
        for (int index = 0; index < stored; ++index) {
            auto *job = new QKeychain::DeletePasswordJob(keychainService());
            job->setKey(partKey(key, index));
            track(job);
        }
        state().secretParts.insert(key, 0);
        return;
    }
    const QStringList parts = splitSecret(value);
    for (int index = 0; index < parts.size(); ++index) {
        auto *job = new QKeychain::WritePasswordJob(keychainService());
        job->setKey(partKey(key, index));
        job->setTextData(parts[index]);
        track(job);
    }
    // Parts of a longer earlier value would otherwise be joined to this one at the next start.
    const int stored = state().secretParts.value(key, 0);
    for (int index = int(parts.size()); index < stored; ++index) {
        auto *job = new QKeychain::DeletePasswordJob(keychainService());
        job->setKey(partKey(key, index));
        track(job);
    }
    state().secretParts.insert(key, int(parts.size()));
}

} // namespace

void StorageService::setProfile(const QString &profile) {
    state().profile = sanitizedProfile(profile);
}

QString StorageService::profile() {
    if (state().profile.isEmpty())
        state().profile = sanitizedProfile(qEnvironmentVariable("LEXORIA_PROFILE"));
    return state().profile;
}

QString StorageService::preferenceFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Lexoria/") + profile() + QStringLiteral("/preferences.json");
}

QCoro::Task<> StorageService::init() {
    if (state().open)
        co_return;
    const QString path = preferenceFilePath();
    QFuture<LoadResult> loading = QtConcurrent::run(&writerPool(), loadFile, path);
    LoadResult loaded = co_await loading;
    state().values = std::move(loaded.values);

    QHash<QString, QString> secrets;
    if (qEnvironmentVariable("LEXORIA_NO_KEYCHAIN") == QLatin1String("1")) {
        state().secretsInMemoryOnly = true;
        warnKeychainOnce(QStringLiteral("disabled by LEXORIA_NO_KEYCHAIN"));
    } else {
        // QtKeychain runs its jobs one after another, so each read gets its own bound; a store
        // that fails the first read is not asked again.
        for (const QString &key : {kPwd, kToken, kProxyPassword}) {
            QCoro::Task<SecretRead> reading = readSecret(key);
            const SecretRead read = co_await reading;
            const JobOutcome &outcome = read.outcome;
            if (!outcome.answered ||
                (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)) {
                secrets.clear();
                state().secretsInMemoryOnly = true;
                warnKeychainOnce(failureText(outcome));
                break;
            }
            secrets.insert(key, outcome.text);
            state().secretParts.insert(key, read.parts);
        }
    }
    state().secrets = std::move(secrets);
    state().open = true;
    if (loaded.hadSecrets)
        persist(); // rewrites the file without the stale credentials
}

bool StorageService::isOpen() {
    return state().open;
}

void StorageService::setString(const QString &key, const QString &value) {
    requireOpen();
    if (isSecret(key)) {
        state().secrets.insert(key, value);
        if (!state().secretsInMemoryOnly)
            writeSecret(key, value);
        return;
    }
    state().values.insert(key, value);
    persist();
}

void StorageService::setInt(const QString &key, qint64 value) {
    requireOpen();
    if (isSecret(key))
        throw TypeError(QStringLiteral("preference \"%1\" holds text only").arg(key));
    state().values.insert(key, QVariant::fromValue<qint64>(value));
    persist();
}

void StorageService::setBool(const QString &key, bool value) {
    requireOpen();
    if (isSecret(key))
        throw TypeError(QStringLiteral("preference \"%1\" holds text only").arg(key));
    state().values.insert(key, value);
    persist();
}

void StorageService::setObject(const QString &key, const QJsonValue &value) {
    // QJsonDocument only wraps arrays and objects; a scalar is encoded inside a one-element
    // array whose brackets are then removed.
    QString text;
    if (value.isArray()) {
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    } else if (value.isObject()) {
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    } else {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        text = QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    }
    setString(key, text);
}

namespace {
// The stored value of key, checked against the kind the caller reads; no value when absent.
std::optional<QVariant> lookup(const QString &key, QMetaType::Type kind, const char *kindName) {
    requireOpen();
    std::optional<QVariant> value;
    if (isSecret(key)) {
        if (const auto it = state().secrets.constFind(key); it != state().secrets.cend())
            value = QVariant(*it);
    } else if (const auto it = state().values.constFind(key); it != state().values.cend()) {
        value = *it;
    }
    if (value && value->typeId() != kind)
        throw TypeError(QStringLiteral("preference \"%1\" is not %2").arg(key, QLatin1String(kindName)));
    return value;
}
} // namespace

QString StorageService::getString(const QString &key) {
    const auto value = lookup(key, QMetaType::QString, "a text");
    return value ? value->toString() : QString();
}

std::optional<qint64> StorageService::getInt(const QString &key) {
    const auto value = lookup(key, QMetaType::LongLong, "an integer");
    return value ? std::optional<qint64>(value->toLongLong()) : std::nullopt;
}

bool StorageService::getBool(const QString &key) {
    const auto value = lookup(key, QMetaType::Bool, "a boolean");
    return value && value->toBool();
}

QCoro::Task<> StorageService::flush() {
    // The writer thread runs jobs in order, so an empty job completes after every earlier one.
    QFuture<void> written = QtConcurrent::run(&writerPool(), [] {});
    co_await written;
    // Credential writes are bounded, so this wait is too.
    const QList<QFuture<JobOutcome>> writes = state().keychainWrites;
    for (QFuture<JobOutcome> write : writes)
        co_await write;
    state().keychainWrites.removeIf([](const QFuture<JobOutcome> &f) { return f.isFinished(); });
}

void StorageService::resetForTesting() {
    writerPool().waitForDone();
    State &s = state();
    s.open = false;
    s.values.clear();
    s.secrets.clear();
    s.secretParts.clear();
    s.secretsInMemoryOnly = false;
    s.keychainWarned = false;
    s.keychainWrites.clear();
}

bool StorageService::credentialsInMemoryOnly() {
    return state().secretsInMemoryOnly;
}
