/*
 * Checks how local paths are normalized, recognized as absolute and joined, using text alone and
 * never the disk. Each table row holds one input and two expected results, one for the backslash
 * and one for the slash as separator. Each slot passes the separator itself, so both forms are
 * tested on whichever system runs them. Drive and UNC paths matter with either separator, so they
 * appear in both columns.
 */
#include <QtTest>

#include "core/files/local_path.h"

namespace {
const QChar win = QLatin1Char('\\');
const QChar native = QLatin1Char('/');
} // namespace

class TestLocalPath : public QObject {
    Q_OBJECT

private slots:
    void normalize_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("nativeForm");
        QTest::newRow("slashes") << " D:/download/pdf/a.pdf "
                                 << "D:\\download\\pdf\\a.pdf"
                                 << "D:/download/pdf/a.pdf";
        QTest::newRow("mixed") << "a\\b/c"
                               << "a\\b\\c"
                               << "a/b/c";
        // Separators are exchanged one for one and not merged. Folding the leading pair into one
        // would turn a network share into another path.
        QTest::newRow("unc") << "\\\\srv\\share"
                             << "\\\\srv\\share"
                             << "//srv/share";
        QTest::newRow("blank") << "  \t"
                               << ""
                               << "";
        QTest::newRow("inner blanks kept") << " /home/my docs/a.pdf"
                                           << "\\home\\my docs\\a.pdf"
                                           << "/home/my docs/a.pdf";
    }
    void normalize() {
        QFETCH(QString, path);
        QFETCH(QString, windows);
        QFETCH(QString, nativeForm);
        QCOMPARE(localpath::normalizeLocalPath(path, win), windows);
        QCOMPARE(localpath::normalizeLocalPath(path, native), nativeForm);
    }

    void isAbsolute_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("nativeForm");
        // A drive needs a letter, a colon and then a separator of either kind, whichever separator
        // is passed.
        QTest::newRow("drive backslash") << "C:\\x" << true << true;
        QTest::newRow("drive slash lower") << "e:/reports/a.pdf" << true << true;
        QTest::newRow("drive only") << "C:" << false << false;
        // Without a separator after the colon, Windows reads the path from the current folder of
        // drive C, so it is not absolute.
        QTest::newRow("drive relative") << "C:x" << false << false;
        QTest::newRow("digit drive") << "1:\\x" << false << false;
        // Only the letters A to Z name a drive, so a test for letters in general would wrongly
        // accept this one.
        QTest::newRow("non-latin drive") << "Ä:\\x" << false << false;
        QTest::newRow("unc") << "\\\\server\\share\\a.pdf" << true << true;
        QTest::newRow("one backslash") << "\\a.pdf" << false << false;
        // The one row where the two answers differ: a single leading slash makes a path absolute
        // only when the slash is the separator.
        QTest::newRow("leading slash") << "/home/t/a.pdf" << false << true;
        QTest::newRow("relative") << "a.pdf" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void isAbsolute() {
        QFETCH(QString, path);
        QFETCH(bool, windows);
        QFETCH(bool, nativeForm);
        QCOMPARE(localpath::isAbsolutePath(path, win), windows);
        QCOMPARE(localpath::isAbsolutePath(path, native), nativeForm);
    }

    void joinPath_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("nativeForm");
        // A separator at the end of the folder is used as it is, whichever kind it is, and no
        // second one is added.
        QTest::newRow("folder ends with backslash") << "D:\\download\\pdf\\"
                                                    << "a.pdf"
                                                    << "D:\\download\\pdf\\a.pdf"
                                                    << "D:\\download\\pdf\\a.pdf";
        // One leading backslash does not make the name absolute, so it is stripped and the passed
        // separator put in its place. Hence the mixed result in the slash form.
        QTest::newRow("name starts with backslash") << "D:\\download\\pdf"
                                                    << "\\a.pdf"
                                                    << "D:\\download\\pdf\\a.pdf"
                                                    << "D:\\download\\pdf/a.pdf";
        // If either part is empty, the other comes back alone, with no separator added.
        QTest::newRow("empty folder") << ""
                                      << "a.pdf"
                                      << "a.pdf"
                                      << "a.pdf";
        QTest::newRow("empty name") << "D:\\download\\pdf"
                                    << ""
                                    << "D:\\download\\pdf"
                                    << "D:\\download\\pdf";
        QTest::newRow("both empty") << ""
                                    << ""
                                    << ""
                                    << "";
        QTest::newRow("absolute name wins") << "D:\\download\\pdf"
                                            << "E:\\reports\\a.pdf"
                                            << "E:\\reports\\a.pdf"
                                            << "E:\\reports\\a.pdf";
        QTest::newRow("unc name wins") << "D:\\x"
                                       << "\\\\srv\\a.pdf"
                                       << "\\\\srv\\a.pdf"
                                       << "\\\\srv\\a.pdf";
        QTest::newRow("native folder") << "/home/t/pdf"
                                       << "a.pdf"
                                       << "/home/t/pdf\\a.pdf"
                                       << "/home/t/pdf/a.pdf";
        QTest::newRow("native folder with slash") << "/home/t/pdf/"
                                                  << "a.pdf"
                                                  << "/home/t/pdf/a.pdf"
                                                  << "/home/t/pdf/a.pdf";
        // With the backslash as separator the name is relative: its slash is stripped and it goes
        // below the folder. With the slash it is absolute and replaces the folder, as in the rows
        // above.
        QTest::newRow("slash name") << "/home/t"
                                    << "/abs/a.pdf"
                                    << "/home/t\\abs/a.pdf"
                                    << "/abs/a.pdf";
        // For Windows the whole run of three mixed separators goes, not just the first. In the
        // slash form the name starts with a slash, so it counts as absolute and stays untouched.
        QTest::newRow("leading run stripped") << "D:\\x"
                                              << "/\\/a.pdf"
                                              << "D:\\x\\a.pdf"
                                              << "/\\/a.pdf";
        QTest::newRow("trimmed parts") << "  D:\\x  "
                                       << "  a.pdf "
                                       << "D:\\x\\a.pdf"
                                       << "D:\\x/a.pdf";
        // Joining decides only the separator between the two parts. Those inside them stay as they
        // are, unlike in normalizeLocalPath, so D:/x keeps its slash beside a backslash.
        QTest::newRow("inner separators kept") << "D:/x"
                                               << "sub/a.pdf"
                                               << "D:/x\\sub/a.pdf"
                                               << "D:/x/sub/a.pdf";
    }
    void joinPath() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, windows);
        QFETCH(QString, nativeForm);
        QCOMPARE(localpath::joinPath(folder, name, win), windows);
        QCOMPARE(localpath::joinPath(folder, name, native), nativeForm);
    }
};

QTEST_GUILESS_MAIN(TestLocalPath)
#include "tst_local_path.moc"
