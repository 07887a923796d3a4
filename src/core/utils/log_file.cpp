#include "core/utils/log_file.h"

#include "core/platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>

#include <utility>

namespace logfile {

namespace {

struct State {
    QMutex mutex;
    QString program;
    QString folder; // empty: no log file
    QtMessageHandler previous = nullptr;
    QSet<QString> secrets;
    bool failed = false; // a write failed: said once, then no more tries
};

State &state() {
    static State s;
    return s;
}

QString filePath(const QString &folder, int index) {
    return folder + QLatin1Char('/') + baseName + (index == 0 ? QString() : QLatin1Char('.') + QString::number(index));
}

char levelLetter(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

// Moves lexoria.log to .1, .1 to .2, ..., dropping the oldest. Under a lock of its own so two
// programs do not shift the same files twice; a file another program rotated already is small
// again and is left.
void rotate(const QString &folder) {
    QLockFile lock(folder + QStringLiteral("/rotate.lock"));
    lock.tryLock(1000); // a rotation without the lock only risks shifting a file early
    if (QFileInfo(filePath(folder, 0)).size() < maxBytes)
        return;
    QFile::remove(filePath(folder, keptFiles - 1));
    for (int index = keptFiles - 2; index >= 0; --index)
        QFile::rename(filePath(folder, index), filePath(folder, index + 1));
}

// Appends one line; the file is opened for each line, so another program (or a rotation) never
// finds it held open. Called with the mutex held. False when it cannot be written.
bool append(const QString &folder, const QByteArray &line) {
    QFile file(filePath(folder, 0));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool written = file.write(line) == line.size();
    const qint64 size = file.size();
    file.close();
    if (written && size >= maxBytes)
        rotate(folder);
    return written;
}

QString redacted(QString text, const QSet<QString> &secrets) {
    for (const QString &secret : secrets)
        text.replace(secret, QStringLiteral("***"));
    return text;
}

// A message raised while a line is written (by Qt's file code) goes only to the console.
thread_local bool t_writing = false;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    State &s = state();
    if (t_writing) {
        if (s.previous)
            s.previous(type, context, message);
        return;
    }
    t_writing = true;
    const auto done = qScopeGuard([] { t_writing = false; });
    QtMessageHandler previous = nullptr;
    QString shown = message;
    {
        QMutexLocker lock(&s.mutex);
        previous = s.previous;
        shown = redacted(message, s.secrets);
        if (!s.folder.isEmpty() && !s.failed) {
            const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                                 s.program + QLatin1Char('[') +
                                 QString::number(QCoreApplication::applicationPid()) + QStringLiteral("] ") +
                                 QLatin1Char(levelLetter(type)) + QLatin1Char(' ') +
                                 QLatin1String(context.category ? context.category : "default") +
                                 QStringLiteral(": ") + shown + QLatin1Char('\n');
            s.failed = !append(s.folder, line.toUtf8());
            if (s.failed) {
                const QString why = QStringLiteral("the log file %1 cannot be written; going on without it")
                                        .arg(QDir::toNativeSeparators(filePath(s.folder, 0)));
                lock.unlock();
                if (previous)
                    previous(QtWarningMsg, QMessageLogContext(), why);
            }
        }
    }
    if (previous)
        previous(type, context, shown);
}

} // namespace

void install(const QString &program, const QString &folderPath) {
    State &s = state();
    QString problem;
    {
        QMutexLocker lock(&s.mutex);
        s.program = program;
        s.failed = false;
        s.folder.clear();
        // The log names the teacher's school and account: this account's only, as the
        // preferences are.
        if (!QDir().mkpath(folderPath)) {
            problem = QStringLiteral("the log folder %1 cannot be made; going on without a log file")
                          .arg(QDir::toNativeSeparators(folderPath));
        } else {
            platform::restrictToOwner(folderPath);
            QFile probe(filePath(folderPath, 0));
            if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
                problem = QStringLiteral("the log file %1 cannot be written (%2); going on without it")
                              .arg(QDir::toNativeSeparators(probe.fileName()), probe.errorString());
            } else {
                probe.close();
                platform::restrictToOwner(probe.fileName());
                s.folder = folderPath;
            }
        }
    }
    const QtMessageHandler before = qInstallMessageHandler(handler);
    if (before != handler) {
        QMutexLocker lock(&s.mutex);
        s.previous = before;
    }
    if (!problem.isEmpty())
        qWarning().noquote() << problem;
}

QString folder() {
    QMutexLocker lock(&state().mutex);
    return state().failed ? QString() : state().folder;
}

QStringList files(const QString &folderPath) {
    QStringList found;
    for (int index = 0; index < keptFiles; ++index)
        if (QFileInfo::exists(filePath(folderPath, index)))
            found << filePath(folderPath, index);
    return found;
}

void redact(const QString &secret) {
    if (secret.size() < 4)
        return;
    QMutexLocker lock(&state().mutex);
    state().secrets.insert(secret);
}

void uninstallForTesting() {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    qInstallMessageHandler(s.previous);
    s.previous = nullptr;
    s.folder.clear();
    s.secrets.clear();
    s.failed = false;
}

} // namespace logfile
