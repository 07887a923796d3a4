// The files that name students (the history database with its -wal and -shm, the preference
// file) and their folders are this account's only, whatever the umask: real SQLite files and
// the real preference store.
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"
#include "record_builder.h"
#include "task_runner.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The permission bits of path, or -1 when it cannot be read.
int modeOf(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

QString octal(int mode) {
    return QString::number(mode, 8);
}

// Restores the test process's umask on every way out.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT
private slots:
    void database_data() {
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("existing"); // files of an earlier version, made under that umask
        QTest::newRow("umask 022, new") << 022 << false;
        QTest::newRow("umask 000, new") << 000 << false;
        QTest::newRow("umask 022, made by an earlier version") << 022 << true;
        QTest::newRow("umask 002, made by an earlier version") << 002 << true;
    }
    void database() {
        QFETCH(int, umask);
        QFETCH(bool, existing);
        const UmaskScope scope{mode_t(umask & 0777)};
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString folder = scratch.filePath(QStringLiteral("data"));
        const QString path = folder + QStringLiteral("/report.db");
        if (existing) {
            // What an earlier version left: a readable folder, database, -wal and -shm.
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777 & ~mode_t(umask)), 0);
        }
        DownloadDatabase::prepareEngine();
        DownloadDatabase &db = DownloadDatabase::instance();
        db.setDatabasePath(path);
        if (existing) {
            for (const char *suffix : {"", "-wal", "-shm"}) {
                QFile file(path + QLatin1String(suffix));
                if (!file.exists()) {
                    QVERIFY(file.open(QIODevice::WriteOnly));
                    file.close();
                }
                QCOMPARE(::chmod(QFile::encodeName(file.fileName()).constData(), 0666 & ~mode_t(umask)), 0);
            }
        }

        // A record with a student's name, written and read back: the engine has made its
        // -wal and -shm by then.
        const DownloadRecord record = testsupport::RecordBuilder(9001)
                                          .project(77, QStringLiteral("期中作文"))
                                          .user(1203)
                                          .student(QStringLiteral("张三"));
        QCoro::waitFor(db.insertOrReplaceRecords({record}));
        QCOMPARE(QCoro::waitFor(db.completedCount(1203, 77)), qint64(0));

        QCOMPARE(octal(modeOf(folder)), octal(0700));
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString file = path + QLatin1String(suffix);
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            QVERIFY2(modeOf(file) == 0600, qPrintable(file + QStringLiteral(": ") + octal(modeOf(file))));
        }
        testsupport::runTask(db.closeForTesting());
        QCOMPARE(octal(modeOf(path)), octal(0600));
    }

    // A file made read-only on purpose stays read-only: only the group and other bits go.
    void readOnlyStaysReadOnly() {
        const UmaskScope scope(022);
        QTemporaryDir scratch;
        const QString file = scratch.filePath(QStringLiteral("data/report.db"));
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("data"))));
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0444), 0);
        DownloadDatabase::prepareEngine();
        DownloadDatabase &db = DownloadDatabase::instance();
        db.setDatabasePath(file);
        // The opening refuses the read-only file by name; the mode is not widened for it.
        const auto outcome = testsupport::runTask(db.completedCount(1203, 77));
        Q_UNUSED(outcome);
        QCOMPARE(octal(modeOf(file)), octal(0400));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        testsupport::runTask(db.closeForTesting());
    }

    void preferences_data() {
        QTest::addColumn<int>("umask");
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 000") << 000;
    }
    void preferences() {
        QFETCH(int, umask);
        const UmaskScope scope{mode_t(umask)};
        StorageService::resetForTesting();
        StorageService::setProfile(QStringLiteral("private-%1").arg(umask, 3, 8, QLatin1Char('0')));
        const QString path = StorageService::preferenceFilePath();
        const QString profileFolder = QFileInfo(path).absolutePath();
        QDir(profileFolder).removeRecursively();
        QCoro::waitFor(StorageService::init());
        preferences::setServiceAddress(QStringLiteral("https://pigai.school.cn/"));
        StorageService::setString(QStringLiteral("name"), QStringLiteral("王老师"));
        QCoro::waitFor(StorageService::flush());
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(octal(modeOf(path)), octal(0600));
        QCOMPARE(octal(modeOf(profileFolder)), octal(0700));
        QCOMPARE(octal(modeOf(QFileInfo(profileFolder).absolutePath())), octal(0700));

        // A file an earlier version left readable is rewritten private at the next save.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        StorageService::setString(QStringLiteral("name"), QStringLiteral("李老师"));
        QCoro::waitFor(StorageService::flush());
        QCOMPARE(octal(modeOf(path)), octal(0600));
    }
};

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_private_files.moc"
