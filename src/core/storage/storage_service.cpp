#include "core/storage/storage_service.h"

#include "core/errors.h"
#include "core/storage/preference_keys.h"
#include "core/storage/private_files.h"
#include "core/utils/async.h"
#include "core/utils/log.h"
#include "core/utils/log_file.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>
#include <QtConcurrent>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace {

using namespace std::chrono_literals;

// How long one credential job may take before the store stops waiting for it. QtKeychain has
// no availability check, and a locked keyring with a display can wait for a password forever.
constexpr auto kKeychainBound = 3000ms;

// How long a read or write waits for another process's to end. A holder that died frees the
// lock at once; a live one holds it for one read, merge and write plus its credential jobs,
// each of those bounded by kKeychainBound.
constexpr int kLockWaitMs = 10000;

const QString &kPwd = prefkey::password;
const QString &kToken = prefkey::accessToken;
const QString &kProxyPassword = prefkey::proxyPassword;

bool isSecret(const QString &key) {
    return key == kPwd || key == kToken || key == kProxyPassword;
}

// The sign-in's keys only mean something side by side: a process that writes one of them
// writes all three as it holds them, in one locked write, so the file and the credential store
// never pair one account's uId with another's token.
bool isSignInKey(const QString &key) {
    return key == prefkey::account || key == prefkey::userId || key == kToken;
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
    bool secretsInMemoryOnly = false;
    bool keychainWarned = false;
    // The keys this process set since its last write: the only ones a write changes, so two
    // processes on one profile (the window, lexoria-cli) never undo each other's settings.
    QSet<QString> changed;
    bool scrubFile = false; // the file holds stale credentials and must be written once
    // One write at a time, on the UI thread's event loop; `written` finishes when it ends.
    bool writing = false;
    std::shared_ptr<QPromise<void>> written;
    // Only the writer thread locks and unlocks it.
    std::unique_ptr<QLockFile> lock;
    bool lockWarned = false; // UI thread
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

QJsonObject encodeEntry(const QVariant &v) {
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
    return entry;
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
    QStringList dropped;     // keys whose values could not be read; they leave the file too
};

// Worker thread. The entries of the file as they are; none when there is no file or it cannot
// be read. A broken file is kept beside as "<file>.corrupt", so nothing is lost silently (and
// the next write cannot overwrite it), and reads as empty.
QJsonObject readEntries(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcStorage).noquote() << "preference file could not be read:" << file.errorString();
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(kValues).isObject()) {
        const QString corrupt = path + QStringLiteral(".corrupt");
        QFile::remove(corrupt);
        if (!QFile::rename(path, corrupt))
            QFile::copy(path, corrupt);
        privatefiles::protectFile(corrupt);
        qCWarning(lcStorage).noquote()
            << "preference file" << path << "is not valid; starting with empty preferences;"
            << "the file was kept as" << corrupt;
        return {};
    }
    return doc.object().value(kValues).toObject();
}

// Worker thread. A broken file never stops start-up: the store opens without what could not
// be read.
LoadResult loadFile(const QString &path) {
    LoadResult result;
    const QJsonObject values = readEntries(path);
    const QString corrupt = path + QStringLiteral(".corrupt");
    QStringList &dropped = result.dropped;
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

// The preferences name the teacher and the school: the profile's folder, the folder of every
// profile and the file are this account's only.
void protectFolders(const QString &path) {
    const QString folder = QFileInfo(path).absolutePath();
    privatefiles::protectFolder(QFileInfo(folder).absolutePath());
    privatefiles::protectFolder(folder);
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    if (opened && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qCWarning(lcStorage) << "the preference file could not be made private to this account";
    if (!opened || file.write(bytes) != bytes.size() || !file.commit())
        qCWarning(lcStorage).noquote()
            << "preferences could not be saved to" << path << ":" << file.errorString();
}

// A change this process made: the key's new value, or no value when it has none any more.
using FileChanges = QHash<QString, std::optional<QVariant>>;

// Worker thread, under the lock: the file as another process may have left it, with this
// process's changes on top. Entries this process did not set stay exactly as they were, even
// ones it cannot read; credentials never stay in the file.
void mergeIntoFile(const QString &path, const FileChanges &changes) {
    QJsonObject entries = readEntries(path);
    for (const QString &key : {kPwd, kToken, kProxyPassword})
        entries.remove(key);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value())
            entries[it.key()] = encodeEntry(*it.value());
        else
            entries.remove(it.key());
    }
    const QJsonObject root{{QStringLiteral("version"), 1}, {kValues, entries}};
    writeFile(path, QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// Worker thread. One process at a time reads or writes the profile's preferences and
// credentials: "<file>.lock" beside the file. A holder that died leaves a lock that is taken
// over; false when no lock could be had (a folder that cannot be written, a holder that does
// not let go), and the caller goes on without it.
bool takeLock(QLockFile *lock, const QString &path) {
    protectFolders(path);
    return lock->tryLock(kLockWaitMs);
}

QString lockPath(const QString &path) {
    return path + QStringLiteral(".lock");
}

void warnLockOnce(const QString &path) {
    if (std::exchange(state().lockWarned, true))
        return;
    qCWarning(lcStorage).noquote() << "the preference file could not be locked (" + lockPath(path) +
                                          "); writing without waiting for other Lexoria programs";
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
void noteWrite(const JobOutcome &outcome) {
    // Removing a part that is not there leaves the store as wanted.
    if (outcome.answered &&
        (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound))
        return;
    state().secretsInMemoryOnly = true;
    warnKeychainOnce(failureText(outcome));
}

QFuture<JobOutcome> deleteEntry(const QString &entry) {
    auto *job = new QKeychain::DeletePasswordJob(keychainService());
    job->setKey(entry);
    return runBounded(job);
}

QFuture<JobOutcome> writeEntry(const QString &entry, const QString &text) {
    auto *job = new QKeychain::WritePasswordJob(keychainService());
    job->setKey(entry);
    job->setTextData(text);
    return runBounded(job);
}

// Under the lock. How many parts the store holds now is read first: another process may have
// written a longer value since this one started, and its extra parts would otherwise be joined
// to this value at the next start. An empty secret is no secret: its entries leave the store,
// so a password the teacher did not ask to keep leaves no trace there.
QCoro::Task<> writeSecret(QString key, QString value) {
    QCoro::Task<SecretRead> reading = readSecret(key);
    const SecretRead stored = co_await reading;
    if (!stored.outcome.answered ||
        (stored.outcome.error != QKeychain::NoError && stored.outcome.error != QKeychain::EntryNotFound)) {
        noteWrite(stored.outcome);
        co_return;
    }
    const QStringList parts = value.isEmpty() ? QStringList() : splitSecret(value);
    QList<QFuture<JobOutcome>> jobs;
    for (int index = 0; index < parts.size(); ++index)
        jobs << writeEntry(partKey(key, index), parts[index]);
    for (int index = int(parts.size()); index < stored.parts; ++index)
        jobs << deleteEntry(partKey(key, index));
    // QtKeychain runs its jobs in the order they were started.
    for (QFuture<JobOutcome> job : jobs) {
        const JobOutcome outcome = co_await job;
        noteWrite(outcome);
    }
}

// What one write takes from memory: the file's changed entries and the changed credentials.
struct Batch {
    FileChanges file;
    QHash<QString, QString> secrets;
};

Batch takeChanges() {
    State &s = state();
    QSet<QString> keys = std::exchange(s.changed, {});
    for (const QString &key : QSet<QString>(keys))
        if (isSignInKey(key))
            keys.unite({prefkey::account, prefkey::userId, kToken});
    Batch batch;
    for (const QString &key : std::as_const(keys)) {
        if (isSecret(key))
            batch.secrets.insert(key, s.secrets.value(key));
        else if (const auto it = s.values.constFind(key); it != s.values.cend())
            batch.file.insert(key, *it);
        else
            batch.file.insert(key, std::nullopt);
    }
    return batch;
}

// Writes what this process changed, one locked write after another, until nothing is left.
// Everything set while a write waits for the lock goes into that write, so a burst of sets
// costs one write.
QCoro::Task<> writeChanges() {
    State &s = state();
    const QString path = StorageService::preferenceFilePath();
    QLockFile *lock = s.lock.get();
    while (!s.changed.isEmpty() || s.scrubFile) {
        QFuture<bool> locking = QtConcurrent::run(&writerPool(), takeLock, lock, path);
        const bool locked = co_await locking;
        if (!locked)
            warnLockOnce(path);
        s.scrubFile = false;
        const Batch batch = takeChanges();
        QFuture<void> merging = QtConcurrent::run(&writerPool(), mergeIntoFile, path, batch.file);
        co_await merging;
        for (auto it = batch.secrets.cbegin(); it != batch.secrets.cend(); ++it) {
            if (s.secretsInMemoryOnly)
                break;
            QCoro::Task<> secret = writeSecret(it.key(), it.value());
            co_await secret;
        }
        if (locked) {
            QFuture<void> unlocking = QtConcurrent::run(&writerPool(), [lock] { lock->unlock(); });
            co_await unlocking;
        }
    }
    s.writing = false;
    const std::shared_ptr<QPromise<void>> written = std::exchange(s.written, nullptr);
    written->finish();
}

// After the event loop has ended (the window closed right after a setting was changed): what
// no write took yet goes to the file here, on this thread. Credentials need the event loop and
// stay with the jobs already started.
void writeRemainingAtExit() {
    State &s = state();
    writerPool().waitForDone();
    if (!s.open || !s.lock || (s.changed.isEmpty() && !s.scrubFile))
        return;
    const QString path = StorageService::preferenceFilePath();
    const bool heldAlready = s.lock->isLocked(); // a write of the loop stopped half-way
    const bool locked = heldAlready || takeLock(s.lock.get(), path);
    s.scrubFile = false;
    mergeIntoFile(path, takeChanges().file);
    if (locked && !heldAlready)
        s.lock->unlock();
}

// Marks key as set by this process and starts a write unless one is under way, which takes it.
void persist(const QString &key) {
    State &s = state();
    if (!key.isEmpty())
        s.changed.insert(key);
    if (s.writing)
        return;
    s.writing = true;
    s.written = std::make_shared<QPromise<void>>();
    s.written->start();
    lexoria::detach(writeChanges(), "preference write");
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
    state().lock = std::make_unique<QLockFile>(lockPath(path));
    static const bool exitRoutine = [] {
        qAddPostRoutine(writeRemainingAtExit);
        return true;
    }();
    Q_UNUSED(exitRoutine)
    QLockFile *lock = state().lock.get();
    // Read under the lock too, so a start never sees half of another process's sign-in.
    QFuture<bool> locking = QtConcurrent::run(&writerPool(), takeLock, lock, path);
    const bool locked = co_await locking;
    if (!locked)
        warnLockOnce(path);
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
            logfile::redact(outcome.text);
        }
    }
    if (locked) {
        QFuture<void> unlocking = QtConcurrent::run(&writerPool(), [lock] { lock->unlock(); });
        co_await unlocking;
    }
    state().secrets = std::move(secrets);
    state().open = true;
    // Stale credentials and values that could not be read leave the file at once.
    for (const QString &key : std::as_const(loaded.dropped))
        state().changed.insert(key);
    state().scrubFile = loaded.hadSecrets;
    if (loaded.hadSecrets || !loaded.dropped.isEmpty())
        persist(QString());
}

bool StorageService::isOpen() {
    return state().open;
}

void StorageService::setString(const QString &key, const QString &value) {
    requireOpen();
    if (isSecret(key)) {
        state().secrets.insert(key, value);
        logfile::redact(value);
        persist(key);
        return;
    }
    state().values.insert(key, value);
    persist(key);
}

void StorageService::setInt(const QString &key, qint64 value) {
    requireOpen();
    if (isSecret(key))
        throw TypeError(QStringLiteral("preference \"%1\" holds text only").arg(key));
    state().values.insert(key, QVariant::fromValue<qint64>(value));
    persist(key);
}

void StorageService::setBool(const QString &key, bool value) {
    requireOpen();
    if (isSecret(key))
        throw TypeError(QStringLiteral("preference \"%1\" holds text only").arg(key));
    state().values.insert(key, value);
    persist(key);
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
    // A write takes every change made before it took the lock, and the one under way takes
    // whatever comes later, so its end is the end of every write made so far. The lock's wait
    // and the credential jobs are bounded, so this wait is too.
    if (state().writing) {
        QFuture<void> written = state().written->future();
        co_await written;
    }
}

void StorageService::resetForTesting() {
    if (state().writing)
        QCoro::waitFor(flush()); // tests only: a restart comes after the writes of the last run
    writerPool().waitForDone();
    State &s = state();
    s.open = false;
    s.values.clear();
    s.secrets.clear();
    s.secretsInMemoryOnly = false;
    s.keychainWarned = false;
    s.changed.clear();
    s.scrubFile = false;
    s.lock.reset();
    s.lockWarned = false;
}

bool StorageService::credentialsInMemoryOnly() {
    return state().secretsInMemoryOnly;
}
