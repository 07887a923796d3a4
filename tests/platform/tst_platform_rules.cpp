/*
 * Checks how paths, commands, messages and printing differ between Windows and Posix. Most tests
 * hand the system to a platform function as an argument, along with fixed folders, so the rules of
 * both systems are checked on whichever one runs the build. Their data slots fill a table and the
 * slot of the same name runs once for each row. The rest touch the real machine: one makes a
 * folder the file system refuses, one asks for the host's own answers, and the Posix print test
 * runs small scripts through a replaced PATH.
 */
#include "core/errors.h"
#include "core/files/folders.h"
#include "core/platform/platform.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>
#include <QScopeGuard>

using platform::Os;

// Test columns carry their values by meta type, which this provides for addColumn<Os> and QFETCH.
// The macro specializes a Qt template, so it stands at global scope.
Q_DECLARE_METATYPE(platform::Os)

class TestPlatformRules : public QObject {
    Q_OBJECT
private slots:
    // What the file manager is started with. Explorer splits an unquoted path at commas and
    // spaces, so every Windows path is quoted, whatever it holds.
    void fileManagerCommand_data() {
        QTest::addColumn<Os>("os");
        QTest::addColumn<bool>("selectFile");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // Text for the command line as it stands. Windows rows put the quoted path here and leave
        // arguments empty, because QProcess would quote list arguments by its own rules. Posix
        // rows do the reverse.
        QTest::addColumn<QString>("nativeArguments");

        const QString deep = QStringLiteral("D:\\download\\pdf\\期中作文\\一中\\三班");
        QTest::newRow("windows file, Chinese")
            << Os::Windows << true << deep + QStringLiteral("\\张三.pdf") << "explorer.exe" << QStringList()
            << QStringLiteral("/select,\"%1\\张三.pdf\"").arg(deep);
        QTest::newRow("windows file, spaces")
            << Os::Windows << true << "C:\\Users\\Li Hua\\My Reports\\a b.pdf"
            << "explorer.exe" << QStringList() << "/select,\"C:\\Users\\Li Hua\\My Reports\\a b.pdf\"";
        QTest::newRow("windows file, comma without space")
            << Os::Windows << true << "D:\\pdf\\1,2班\\王五,李四.pdf"
            << "explorer.exe" << QStringList() << "/select,\"D:\\pdf\\1,2班\\王五,李四.pdf\"";
        // Forward slashes become backslashes before the path is quoted.
        QTest::newRow("windows file, forward slashes")
            << Os::Windows << true << "D:/download/pdf/a.pdf"
            << "explorer.exe" << QStringList() << "/select,\"D:\\download\\pdf\\a.pdf\"";
        // The two leading backslashes mark a network share and must survive the conversion to
        // native separators.
        QTest::newRow("windows file on a share")
            << Os::Windows << true << "\\\\server\\共享\\a,b.pdf"
            << "explorer.exe" << QStringList() << "/select,\"\\\\server\\共享\\a,b.pdf\"";
        QTest::newRow("windows folder") << Os::Windows << false << deep << "explorer" << QStringList()
                                        << QLatin1Char('"') + deep + QLatin1Char('"');
        // A backslash before the closing quote would escape it: trailing ones go, a drive root
        // keeps its own and goes unquoted (it cannot hold a space or a comma).
        QTest::newRow("windows folder, trailing backslash")
            << Os::Windows << false << "D:\\download\\pdf\\"
            << "explorer" << QStringList() << "\"D:\\download\\pdf\"";
        QTest::newRow("windows drive root") << Os::Windows << false << "D:\\"
                                            << "explorer" << QStringList() << "D:\\";
        // The path is one list entry without added quotes: the comma and the space are part of the
        // argument, and quotes would become part of the name.
        QTest::newRow("posix folder")
            << Os::Posix << false << "/home/li/download/pdf/一中, 三班"
            << "xdg-open" << QStringList{"/home/li/download/pdf/一中, 三班"} << QString();
        // Where the desktop's file manager does not answer, the file's folder opens instead.
        QTest::newRow("posix file falls back to its folder")
            << Os::Posix << true << "/home/li/pdf/三班/张 三.pdf"
            << "xdg-open" << QStringList{"/home/li/pdf/三班"} << QString();
        // The parent of a file at the root is "/", not an empty path.
        QTest::newRow("posix file at the root") << Os::Posix << true << "/a.pdf"
                                                << "xdg-open" << QStringList{"/"} << QString();
    }
    // Picks the function by selectFile and compares the three parts of the command separately, so
    // a failure tells which part is wrong.
    void fileManagerCommand() {
        QFETCH(Os, os);
        QFETCH(bool, selectFile);
        QFETCH(QString, path);
        const platform::Command command =
            selectFile ? platform::showFileCommand(os, path) : platform::showFolderCommand(os, path);
        QTEST(command.program, "program");
        QTEST(command.arguments, "arguments");
        QTEST(command.nativeArguments, "nativeArguments");
    }

    // The folder proposed while none is stored, and the note the save folder dialog shows.
    void defaultSaveFolder_data() {
        QTest::addColumn<Os>("os");
        // An empty value stands for a system that reports no documents folder. Only then is a note
        // expected, since the user should learn that the proposal lies elsewhere.
        QTest::addColumn<QString>("documents");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("note");

        QTest::newRow("windows") << Os::Windows << "C:/Users/李华/Documents"
                                 << "C:\\Users\\李华\\Documents\\Lexoria" << QString();
        // "E:/" already ends in a separator, so the folder name must be added without doubling it.
        QTest::newRow("windows, Documents moved to a drive root") << Os::Windows << "E:/" << "E:\\Lexoria" << QString();
        // Falls back to the home folder, which the test fixes as /home/li for both systems. That
        // is why a Windows row shows a home without a drive, written with backslashes.
        QTest::newRow("windows, no documents folder")
            << Os::Windows << QString() << "\\home\\li\\Lexoria"
            << "找不到“文档”文件夹，默认保存位置改为：\\home\\li\\Lexoria";
        QTest::newRow("posix") << Os::Posix << "/home/li/Documents" << "/home/li/Documents/Lexoria" << QString();
        QTest::newRow("posix, trailing separator") << Os::Posix << "/home/li/文档/" << "/home/li/文档/Lexoria" << QString();
        QTest::newRow("posix, no documents folder") << Os::Posix << QString() << "/home/li/Lexoria"
                                                    << "找不到“文档”文件夹，默认保存位置改为：/home/li/Lexoria";
    }
    void defaultSaveFolder() {
        QFETCH(Os, os);
        QFETCH(QString, documents);
        // Documents and home are passed in, so the account running the test has no influence on
        // the rows.
        const platform::SaveFolderDefault choice =
            platform::chooseDefaultSaveFolder(os, documents, QStringLiteral("/home/li"));
        QTEST(choice.folder, "folder");
        QTEST(choice.note, "note");
    }

    // Where the history goes when no other folder is named: %LOCALAPPDATA%\Lexoria,
    // $XDG_DATA_HOME/lexoria.
    void dataFolder_data() {
        // Each row fills only the variable its own system reads and leaves the other empty. The
        // folder is Lexoria on Windows and lexoria on Posix, where case makes them different
        // folders.
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("localAppData");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("folder");
        QTest::newRow("windows") << Os::Windows << "C:/Users/李华/AppData/Local" << QString()
                                 << "C:\\Users\\李华\\AppData\\Local\\Lexoria";
        QTest::newRow("windows, trailing separator") << Os::Windows << "C:\\Users\\li\\AppData\\Local\\" << QString()
                                                     << "C:\\Users\\li\\AppData\\Local\\Lexoria";
        QTest::newRow("posix, XDG_DATA_HOME set") << Os::Posix << QString() << "/srv/data/" << "/srv/data/lexoria";
        // Without the variable the path is built from home: /home/li plus .local/share/lexoria.
        QTest::newRow("posix, XDG_DATA_HOME unset") << Os::Posix << QString() << QString()
                                                    << "/home/li/.local/share/lexoria";
        // A relative value would depend on the current folder, so it gives the same result as an
        // unset one.
        QTest::newRow("posix, XDG_DATA_HOME relative (ignored)")
            << Os::Posix << QString() << "data" << "/home/li/.local/share/lexoria";
    }
    void dataFolder() {
        QFETCH(Os, os);
        QFETCH(QString, localAppData);
        QFETCH(QString, dataHome);
        QTEST(platform::chooseDataFolder(os, localAppData, dataHome, QStringLiteral("/home/li")), "folder");
    }

    // Where the log files go: %LOCALAPPDATA%\Lexoria\logs, $XDG_STATE_HOME/lexoria.
    void logFolder_data() {
        // On Windows the data folder has the same parent, so logs get a subfolder of their own. On
        // Posix the state folder already keeps them apart and no subfolder is added.
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("localAppData");
        QTest::addColumn<QString>("stateHome");
        QTest::addColumn<QString>("folder");
        QTest::newRow("windows") << Os::Windows << "C:/Users/李华/AppData/Local" << QString()
                                 << "C:\\Users\\李华\\AppData\\Local\\Lexoria\\logs";
        QTest::newRow("windows, trailing separator") << Os::Windows << "C:\\Users\\li\\AppData\\Local\\" << QString()
                                                     << "C:\\Users\\li\\AppData\\Local\\Lexoria\\logs";
        QTest::newRow("posix, XDG_STATE_HOME set") << Os::Posix << QString() << "/srv/state/" << "/srv/state/lexoria";
        QTest::newRow("posix, XDG_STATE_HOME unset") << Os::Posix << QString() << QString()
                                                     << "/home/li/.local/state/lexoria";
        QTest::newRow("posix, XDG_STATE_HOME relative (ignored)")
            << Os::Posix << QString() << "state" << "/home/li/.local/state/lexoria";
    }
    void logFolder() {
        QFETCH(Os, os);
        QFETCH(QString, localAppData);
        QFETCH(QString, stateHome);
        QTEST(platform::chooseLogFolder(os, localAppData, stateHome, QStringLiteral("/home/li")), "folder");
    }

    // The reason given when a folder or file cannot be made.
    void pathRefusal_data() {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("path");
        // Says whether the drive is missing, so the rows need no real drive to be present or
        // absent.
        QTest::addColumn<bool>("driveMissing");
        QTest::addColumn<QString>("reason");

        // The same name serves two rows with opposite results, because Posix counts UTF-8 bytes
        // (86 x 3 = 258, over 255) and Windows counts UTF-16 units (86).
        const QString longChinese = QString(86, QChar(0x73ED)); // 86 x "班": 86 units, 258 bytes
        const QString longLatin = QString(256, QLatin1Char('a'));
        // The message shows the drive letter in upper case, E:, but repeats the path as it was
        // given, with its small e.
        QTest::newRow("windows, drive missing") << Os::Windows << "e:\\download\\pdf\\三班" << true
                                                << "保存位置所在的 E: 盘不存在：e:\\download\\pdf\\三班";
        // The path has 7 + 256 = 263 units and so is over 260 too. The name is still the reason
        // given: it is judged before the whole path, and a shorter save folder would not help.
        QTest::newRow("windows, name over 255 units") << Os::Windows << "D:\\pdf\\" + longLatin << false
                                                      << "文件夹或文件名过长（超过 255）：" + longLatin;
        // 258 bytes but 86 UTF-16 units: too long for Linux, fine for NTFS.
        QTest::newRow("posix, name over 255 bytes") << Os::Posix << "/home/li/pdf/" + longChinese << false
                                                    << "文件夹或文件名过长（超过 255）：" + longChinese;
        // 16 units up to the last separator of the prefix, then 25, a separator and 240 make 282.
        // Each single name stays under 255, so only the length of the path is left to blame.
        const QString deep =
            "D:\\download\\pdf\\" + QString(25, QChar(0x4E2D)) + "\\" + QString(240, QChar(0x73ED));
        QTest::newRow("windows, path over 260")
            << Os::Windows << deep << false
            << "路径超过 260 个字符，请开启 Windows 长路径支持或选择更短的保存位置：" + deep;
        // 7 + 86 = 93 units break neither limit, so only the general message remains.
        QTest::newRow("windows, plain failure")
            << Os::Windows << "D:\\pdf\\" + longChinese << false << "无法创建：D:\\pdf\\" + longChinese;
        QTest::newRow("posix, plain failure") << Os::Posix << "/root/pdf" << false << "无法创建：/root/pdf";
    }
    void pathRefusal() {
        QFETCH(Os, os);
        QFETCH(QString, path);
        QFETCH(bool, driveMissing);
        QTEST(platform::pathRefusal(os, path, driveMissing), "reason");
    }

    // The file system itself refuses a name of 300 characters (over 255 everywhere): the
    // failure names the reason instead of ending anything.
    void refusedFolderNamesTheReason() {
        // Goes through files::createFolder and a real refusal, where pathRefusal() above only
        // passes texts. The scratch folder is removed with everything in it when the object goes
        // out of scope.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString name(300, QLatin1Char('x'));
        const QString path = scratch.path() + QStringLiteral("/") + name;
        // Stays empty if nothing is thrown, so a createFolder that reports success fails the
        // comparison below.
        QString reason;
        try {
            files::createFolder(path);
        } catch (const FileError &e) {
            reason = e.text();
        }
        // The message ends with the name that is too long, not with the whole path.
        QCOMPARE(reason, QStringLiteral("文件夹或文件名过长（超过 255）：") + name);
        QVERIFY(!QFileInfo::exists(path));
    }

    // Checks the overloads that take a system with fixed answers, then the ones without an
    // argument against the system this build runs on.
    void separatorsAndNameRules() {
        QCOMPARE(platform::separator(Os::Windows), QLatin1Char('\\'));
        QCOMPARE(platform::separator(Os::Posix), QLatin1Char('/'));
        QVERIFY(platform::reservedDeviceNamesMatter(Os::Windows));
        QVERIFY(!platform::reservedDeviceNamesMatter(Os::Posix));
        // This build's own answers are the ones of its platform.
        QCOMPARE(platform::separator(), platform::separator(platform::hostOs()));
        QCOMPARE(platform::defaultSaveFolder(), platform::defaultSaveFolderChoice().folder);
#ifdef Q_OS_WIN
        QCOMPARE(platform::hostOs(), Os::Windows);
#else
        QCOMPARE(platform::hostOs(), Os::Posix);
        // Here the real documents folder is used, so the expected text is computed at run time and
        // differs between accounts.
        QCOMPARE(platform::defaultSaveFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Lexoria"));
        QCOMPARE(platform::defaultSaveFolderChoice().note, QString());
#endif
    }

#ifndef Q_OS_WIN
    // Printing a merged class goes the way the computer offers: lp where it is on PATH, the
    // desktop's viewer where lp is missing or refuses, and a plain word where neither exists.
    // The path reaches the program as one argument, whatever it holds: no shell reads it.
    void printFileTakesTheWayThereIs_data() {
        QTest::addColumn<QString>("lp");       // the fake lp's script body; none when empty
        QTest::addColumn<bool>("viewer");      // a fake xdg-open is on PATH
        QTest::addColumn<int>("way");          // platform::PrintOutcome::Way
        QTest::addColumn<QString>("program");  // which fake got the file; none when empty
        QTest::addColumn<QString>("message");  // what the teacher reads, %1 the file
        // Stands in for a working lp: it writes its arguments, one on each line, to a file beside
        // itself named after the script. A path split into several arguments would show up as
        // several lines.
        const QString lpOk = QStringLiteral("printf '%s\\n' \"$@\" > \"$0.args\"\necho 'request id is pdf-1'\n");
        // Stands in for an lp without a printer. Its error text must appear inside the message of
        // the row that uses it, without the line break, and the exit code 1 is what sends the file
        // on to the viewer.
        const QString lpRefuses = QStringLiteral("echo 'lp: Error - No default destination.' >&2\nexit 1\n");
        // A viewer is present too, but lp must win: the message and the recorded arguments both
        // have to be those of lp.
        QTest::newRow("lp") << lpOk << true << int(platform::PrintOutcome::Way::Lp) << "lp"
                            << QStringLiteral("已发送到默认打印机（lp）：%1");
        QTest::newRow("lp refuses, the viewer opens")
            << lpRefuses << true << int(platform::PrintOutcome::Way::Viewer) << "xdg-open"
            << QStringLiteral("lp 无法打印（lp: Error - No default destination.），已用 PDF 阅读器打开，请在其中打印：%1");
        QTest::newRow("no lp, the viewer") << QString() << true << int(platform::PrintOutcome::Way::Viewer)
                                           << "xdg-open" << QStringLiteral("已用 PDF 阅读器打开，请在其中打印：%1");
        QTest::newRow("neither") << QString() << false << int(platform::PrintOutcome::Way::None) << QString()
                                 << QStringLiteral("这台电脑上没有找到打印程序或 PDF 阅读器，文件在：%1");
    }
    // Builds a folder of fake programs for the row, makes it the whole PATH, prints one file and
    // checks three things: the way taken, the message, and the argument the chosen program
    // received.
    void printFileTakesTheWayThereIs() {
        QFETCH(QString, lp);
        QFETCH(bool, viewer);
        QFETCH(int, way);
        QFETCH(QString, program);
        QFETCH(QString, message);
        QTemporaryDir bin;
        QTemporaryDir files;
        // Writes an executable shell script into the fake folder. A failed QVERIFY returns from
        // the lambda only, though Qt Test still marks the test as failed.
        const auto fake = [&](const QString &name, const QString &body) {
            QFile script(bin.filePath(name));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(("#!/bin/sh\n" + body).toUtf8());
            // Closing writes out the buffered text and releases the file, which Linux would refuse
            // to execute while it is open for writing.
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        };
        if (!lp.isEmpty())
            fake(QStringLiteral("lp"), lp);
        if (viewer)
            fake(QStringLiteral("xdg-open"), QStringLiteral("printf '%s\\n' \"$@\" > \"$0.args\"\n"));
        const QByteArray oldPath = qgetenv("PATH");
        // PATH is replaced, not extended, so an lp or xdg-open installed on the machine can't be
        // found. The scripts still run: /bin/sh is named by its full path, and printf and echo are
        // built into the shell.
        qputenv("PATH", QFile::encodeName(bin.path()));
        // Restores PATH on every way out, including the early return of a failed check. Being
        // declared after bin, the guard runs before that folder is deleted.
        const auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });

        // Spaces, quotes, a semicolon and a command substitution would each be changed or split by
        // a shell, so the name arrives intact only if it is passed on directly.
        const QString pdf = files.filePath(QStringLiteral("二中 三班 $(touch x) ;'\"_全部报告.pdf"));
        // Opening for writing creates an empty file, and the temporary closes it at once. The
        // content doesn't matter, since the fakes record only their arguments.
        QFile(pdf).open(QIODevice::WriteOnly);
        // Runs an event loop until the coroutine has finished, so the test can stay an ordinary
        // function.
        const platform::PrintOutcome outcome = QCoro::waitFor(platform::printFile(pdf));
        QCOMPARE(int(outcome.way), way);
        QCOMPARE(platform::printMessage(outcome, pdf), message.arg(QDir::toNativeSeparators(pdf)));
        // In the row with neither program nothing was started, so there is no record to wait for.
        if (!program.isEmpty()) {
            // xdg-open is started detached: its record lands when it has run.
            QFile args(bin.filePath(program + QStringLiteral(".args")));
            // The size is checked as well because the shell creates the file before printf has
            // written to it, and an empty record could be read too early.
            QTRY_VERIFY(args.exists() && args.size() > 0);
            QVERIFY(args.open(QIODevice::ReadOnly));
            // The only addition is the line break from printf, so the path came as exactly one
            // argument.
            QCOMPARE(QString::fromUtf8(args.readAll()), pdf + QLatin1Char('\n'));
        }
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("x"))));
    }
#endif
};

// Provides the QCoreApplication that the event loop of the print test needs, without asking for a
// display.
QTEST_GUILESS_MAIN(TestPlatformRules)
#include "tst_platform_rules.moc"
