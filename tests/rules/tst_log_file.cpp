// The log file in a folder of the test's own: its lines, its rotation (five files of 1 MB), a
// secret never written, and a folder that cannot be written (one warning, and on it goes).
#include "core/utils/log_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

namespace {

Q_LOGGING_CATEGORY(lcTest, "lexoria.test")

// What reached the handler installed before the log's (the console's place).
QStringList g_console;
void console(QtMsgType, const QMessageLogContext &, const QString &text) {
    g_console << text;
}

QString readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestLogFile : public QObject {
    Q_OBJECT
private slots:
    void init() {
        g_console.clear();
        qInstallMessageHandler(console);
    }
    void cleanup() {
        logfile::uninstallForTesting();
        qInstallMessageHandler(nullptr);
    }

    void linesGoToTheFileAndOn() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("state/lexoria");
        logfile::install(QStringLiteral("lexoria-test"), folder);
        QCOMPARE(logfile::folder(), folder);
        qCInfo(lcTest) << "a line of the run";
        qCWarning(lcTest) << "a warning";
        const QString log = readAll(folder + "/lexoria.log");
        const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(QStringLiteral(" lexoria-test[%1] I lexoria.test: a line of the run")
                                       .arg(QCoreApplication::applicationPid())),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(" W lexoria.test: a warning"), qPrintable(lines[1]));
        QCOMPARE(g_console, (QStringList{"a line of the run", "a warning"}));
#ifdef Q_OS_UNIX
        QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
#endif
    }

    // A secret named once never appears, in the file or on the console.
    void secretsAreBlotted() {
        QTemporaryDir dir;
        logfile::install(QStringLiteral("lexoria-test"), dir.path());
        logfile::redact(QStringLiteral("tok-9f8e7d"));
        logfile::redact(QStringLiteral("pw")); // too short to blot out
        qCWarning(lcTest).noquote() << "answer for tok-9f8e7d: refused, pw kept";
        const QString log = readAll(dir.filePath("lexoria.log"));
        QVERIFY2(log.contains("answer for ***: refused, pw kept"), qPrintable(log));
        QVERIFY(!log.contains("tok-9f8e7d"));
        QCOMPARE(g_console, QStringList{"answer for ***: refused, pw kept"});
    }

    // Past 1 MB the file moves to .1 and the others up; five files at most, the oldest lines
    // dropped, each file within its size by one line.
    void rotatesAtItsSize() {
        QTemporaryDir dir;
        logfile::install(QStringLiteral("lexoria-test"), dir.path());
        const QString filler(200, QLatin1Char('x'));
        const int lines = int(logfile::maxBytes * (logfile::keptFiles + 1) / 250);
        for (int i = 0; i < lines; ++i)
            qCInfo(lcTest).noquote() << i << filler;
        const QStringList files = logfile::files(dir.path());
        QCOMPARE(files.size(), logfile::keptFiles);
        QCOMPARE(QFileInfo(files.first()).fileName(), QStringLiteral("lexoria.log"));
        QCOMPARE(QFileInfo(files.last()).fileName(), QStringLiteral("lexoria.log.4"));
        QCOMPARE(QDir(dir.path()).entryList({"lexoria.log*"}, QDir::Files).size(), logfile::keptFiles);
        for (const QString &file : files)
            QVERIFY2(QFileInfo(file).size() < logfile::maxBytes + 300, qPrintable(file));
        QVERIFY(readAll(files.first()).contains(QStringLiteral(": %1 x").arg(lines - 1)));
        QVERIFY(!readAll(files.last()).contains(QStringLiteral(": 0 x")));
    }

    // A folder that cannot be made (its parent is a file; root cannot either): one warning,
    // every message still reaches the console.
    void unwritableFolderWarnsOnce() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("state"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        logfile::install(QStringLiteral("lexoria-test"), dir.filePath("state/lexoria"));
        QCOMPARE(logfile::folder(), QString());
        qCInfo(lcTest) << "first";
        qCWarning(lcTest) << "second";
        QCOMPARE(g_console.size(), 3);
        QVERIFY2(g_console[0].contains("going on without a log file"), qPrintable(g_console[0]));
        QCOMPARE(g_console.mid(1), (QStringList{"first", "second"}));
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_log_file.moc"
