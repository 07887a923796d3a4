// Both programs as a teacher or the school's IT starts them: --version, a --data-dir that cannot
// be used, and the first start that moves a menu start's history into the per-user data folder,
// from two different working folders.
#include "built_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The defaults describe a run that gave no usable result: -1 is none of the exit codes the tests
// expect, so a program that did not start or finish fails the comparison.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// Each run of a program is a separate process whose folders all lie below m_home. init() replaces
// that home before every test function and data row, so no row sees files from another; within one
// test, repeated calls of start() share it, which the test of the moved history relies on.
class TestPrograms : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

    // The program with a home, data and configuration of the test's own; LEXORIA_DATA_DIR unset.
    Run start(const char *program, const QStringList &arguments, const QString &workingFolder,
              bool asOwnerOnly = false) {
        // Blocks until the program has ended or 60 seconds have passed, and collects the output
        // only after that.
        QProcess process;
        // The rest of the environment is kept, so that PATH and library settings of the test's own
        // session still apply to the program.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LEXORIA_DATA_DIR"));
        env.insert(QStringLiteral("HOME"), m_home->path());
        // The XDG variables are set besides HOME because they win over the folders derived from
        // it: a value inherited from the session would lead the program to the real user's data.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home->filePath(QStringLiteral(".local/state")));
        // A loopback address, so that the programs are not pointed at a server outside this
        // computer.
        env.insert(QStringLiteral("LEXORIA_BASE_URL"), QStringLiteral("http://127.0.0.1:9/"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workingFolder);
        const QString path = testsupport::builtProgram(program);
        // Root passes over file modes through the two capabilities named here. Taken out of the
        // bounding set, they cannot be gained again by the program that setpriv starts. The "--"
        // ends setpriv's own options, so that "--data-dir" and the like reach the program.
        if (asOwnerOnly) // root bound by the folder's mode, as a teacher is
            process.start(QStringLiteral("setpriv"),
                          QStringList{QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                                      QStringLiteral("--inh-caps=-dac_override,-dac_read_search"), QStringLiteral("--"),
                                      path} +
                              arguments);
        else
            process.start(path, arguments);
        Run run;
        // Also false when the program could not be started at all; kill() then has nothing to do
        // and the default Run with -1 is returned. The second wait lets a killed program end
        // before its QProcess is destroyed.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        // exitCode() means nothing after a crash, so a crash is turned into -1 and cannot pass for
        // an expected 0 or 2.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

private slots:
    void init() {
        // Assigning a new folder destroys the previous QTemporaryDir, which removes the last row's
        // files.
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    void version_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("name");
        QTest::newRow("lexoria") << QStringLiteral(LEXORIA_APP_PATH) << QStringLiteral("Lexoria");
        QTest::newRow("lexoria-cli") << QStringLiteral(LEXORIA_CLI_PATH) << QStringLiteral("lexoria-cli");
    }
    // One line: the program, the project's version, the commit and the build's date; nothing
    // else runs (no data folder is made).
    void version() {
        QFETCH(QString, program);
        QFETCH(QString, name);
        // The temporary from toUtf8() lives until the whole statement ends, so the pointer stays
        // valid during the call.
        const Run run = start(program.toUtf8().constData(), {QStringLiteral("--version")}, m_home->path());
        QCOMPARE(run.exitCode, 0);
        // The name and the version are escaped because they are plain text inside a pattern: the
        // dots of a version would otherwise match any character. The commit is twelve hex digits,
        // with "-modified" if present, or the word "unknown".
        const QRegularExpression line(QStringLiteral("^%1 %2 \\(commit ([0-9a-f]{12}(-modified)?|unknown), built "
                                                     "\\d{4}-\\d{2}-\\d{2}\\)\\n$")
                                          .arg(QRegularExpression::escape(name),
                                               QRegularExpression::escape(QStringLiteral(LEXORIA_TEST_PROJECT_VERSION))));
        QVERIFY2(line.match(run.out).hasMatch(), qPrintable(run.out + run.err));
        QVERIFY(!QFileInfo::exists(m_home->filePath(QStringLiteral(".local/share/lexoria"))));
    }

    void unusableDataFolder_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder"); // below the home
        QTest::addColumn<QString>("reason");
        // Two programs with three kinds of folder make six rows, tagged for example "lexoria-cli,
        // a read-only folder".
        for (const auto &[tag, program] : {std::pair{"lexoria", LEXORIA_APP_PATH}, std::pair{"lexoria-cli", LEXORIA_CLI_PATH}}) {
            QTest::addRow("%s, a file", tag) << QString::fromUtf8(program) << "file" << "指定的是文件，不是文件夹";
            QTest::addRow("%s, a missing folder", tag) << QString::fromUtf8(program) << "missing" << "指定的数据文件夹不存在";
            QTest::addRow("%s, a read-only folder", tag) << QString::fromUtf8(program) << "read-only" << "指定的数据文件夹不可写";
        }
    }
    // A clear message naming the folder and exit status 2; nothing is made anywhere.
    void unusableDataFolder() {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        // The plain file and the read-only folder are made for every row, and "missing" is never
        // made; the row's folder name then picks one of the three.
        QFile file(m_home->filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString readOnly = m_home->filePath(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(readOnly));
        // Read and execute without write: the folder can be entered and listed, but nothing can be
        // created in it.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        // The home was just made by this process, so its owner tells whether the test runs as
        // root, whom a read-only mode does not stop.
        const bool root = QFileInfo(m_home->path()).ownerId() == 0;
        if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("running as root without setpriv: a read-only mode would not hold");
        const QString named = m_home->filePath(folder);
        // The command-line program is given a command, "status", to work on; the window program
        // gets the option alone.
        const QStringList arguments = program.endsWith(QLatin1String("cli"))
                                          ? QStringList{QStringLiteral("--data-dir"), named, QStringLiteral("status")}
                                          : QStringList{QStringLiteral("--data-dir"), named};
        const Run run = start(program.toUtf8().constData(), arguments, m_home->path(), root);
        // Exactly 2, which also tells a refusal from a crash or a timeout, both reported by
        // start() as -1.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(reason) && run.err.contains(QDir::toNativeSeparators(named)), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(m_home->filePath(QStringLiteral(".local/share/lexoria"))));
        QVERIFY(QDir(readOnly).isEmpty());
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A menu start's history (<Documents>/Lexoria/data) moves at the first start, with one notice
    // naming both places; a start from another working folder uses the same history and says nothing.
    void firstStartMovesTheOldHistory() {
        const QString old = m_home->filePath(QStringLiteral("Documents/Lexoria/data"));
        QVERIFY(QDir().mkpath(old));
        QFile db(old + QStringLiteral("/report.db"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        // Recognisable bytes instead of a real database: finding them again below shows that the
        // old file itself arrived, not a new one made in its place.
        db.write("the teacher's history");
        db.close();
        const QString dataFolder = m_home->filePath(QStringLiteral(".local/share/lexoria"));
        QStringList shown;
        // The order counts: the start from "a" finds the old history and moves it, the one from
        // "b/c" finds it already moved.
        for (const QString &working : {QStringLiteral("a"), QStringLiteral("b/c")}) {
            QVERIFY(QDir().mkpath(m_home->filePath(working)));
            const Run run = start(LEXORIA_CLI_PATH, {QStringLiteral("status")}, m_home->filePath(working));
            QCOMPARE(run.exitCode, 0);
            if (working == QLatin1String("a")) {
                QVERIFY2(run.err.contains(QStringLiteral("下载记录已从 %1 移到 %2").arg(old, dataFolder + QStringLiteral("/data"))),
                         qPrintable(run.err));
            } else {
                // Not even the first words of the notice may appear the second time.
                QVERIFY2(!run.err.contains(QStringLiteral("下载记录")), qPrintable(run.err));
            }
            QVERIFY2(run.out.contains(QStringLiteral("数据文件夹：") + dataFolder), qPrintable(run.out));
            // A history kept relative to the working folder would show up as "a/data" or
            // "b/c/data".
            QVERIFY(!QFileInfo::exists(m_home->filePath(working + QStringLiteral("/data"))));
        }
        QFile moved(dataFolder + QStringLiteral("/data/report.db"));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("the teacher's history"));
        // The old folder must be gone, so the history was moved and not copied.
        QVERIFY(!QFileInfo::exists(old));
        // "--data-dir ." is the working folder's own history, as a terminal start was before.
        const Run here = start(LEXORIA_CLI_PATH, {QStringLiteral("--data-dir"), QStringLiteral("."), QStringLiteral("status")},
                               m_home->filePath(QStringLiteral("a")));
        QCOMPARE(here.exitCode, 0);
        // The "." is reported as a full path, resolved against the program's working folder "a",
        // and it wins over the per-user folder that the earlier starts have filled.
        QVERIFY2(here.out.contains(QStringLiteral("数据文件夹：") + m_home->filePath(QStringLiteral("a"))), qPrintable(here.out));
    }
};

QTEST_GUILESS_MAIN(TestPrograms)
#include "tst_programs.moc"
