/*
 * Checks the rules that turn a report's JSON, a title and a save folder into file and folder
 * names, comparing each result with a name written out in full or with a byte limit. Where a test
 * has a _data method, Qt Test calls that first to fill a table, then runs the method of the same
 * name once per row, so column names and types must agree between the two. The separator and the
 * Windows switch are passed in as arguments, so both sets of rules run on whichever system hosts
 * the test. The tests share constants and helpers but no changing state; those on claimed names
 * build their own and depend on the order of their calls.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include "core/errors.h"
#include "core/files/report_naming.h"

using naming::Variant;

namespace {
// Parses a fixture into an object. The text is a C string, so it ends at the first raw NUL; tests
// that need such a character build their QJsonObject directly.
QJsonObject obj(const char *json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    // A JSON array parses without an error, hence the separate isObject() test. Stopping the whole
    // run matters here: an empty object is a valid case in these tables, so a mistyped fixture
    // could otherwise pass as one.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qFatal("bad fixture JSON: %s", json);
    }
    return doc.object();
}
// The separators are fixed here instead of being taken from QDir, so the Windows paths are checked
// on Unix too and the other way round.
const QChar win = QLatin1Char('\\');
const QChar native = QLatin1Char('/');
// QString's fill constructor repeats a single UTF-16 unit, which is not enough for an emoji (two
// units) or a letter with its combining mark. This repeats the whole piece.
QString repeated(const QString &piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}
} // namespace

Q_DECLARE_METATYPE(Variant)

class TestNaming : public QObject {
    Q_OBJECT

private slots:
    void safeFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "abc.pdf"
                               << "abc.pdf";
        QTest::newRow("trimmed") << "  a.pdf\t"
                                 << "a.pdf";
        // Nine forbidden characters give nine underscores: each is replaced on its own, and
        // neighbours are not merged.
        QTest::newRow("each forbidden one underscore") << "a\\b/c:d*e?f\"g<h>i|j"
                                                       << "a_b_c_d_e_f_g_h_i_j";
        // Trimming leaves nothing, and only then does the fixed name step in. Compare the "//"
        // row, where the text is not blank and so survives as two underscores.
        QTest::newRow("only blanks") << "   "
                                     << "download.pdf";
        QTest::newRow("empty") << ""
                               << "download.pdf";
        QTest::newRow("only forbidden stays") << "//"
                                              << "__";
        // Trimming works on the two ends of the whole name; the blank between a and b stays.
        QTest::newRow("inner blanks kept") << " a b.pdf "
                                           << "a b.pdf";
    }
    void safeFileName() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(naming::safeFileName(name), expected);
    }

    void jsonText_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer") << QJsonValue(987) << "987";
        // A double without a fraction prints without ".0", so an id reads the same whether it was
        // stored as 987 or 987.0.
        QTest::newRow("integral double") << QJsonValue(987.0) << "987";
        QTest::newRow("negative") << QJsonValue(-3) << "-3";
        QTest::newRow("large id") << QJsonValue(qint64(1234567890123)) << "1234567890123";
        // Above 2^53 a double no longer holds each integer. Passed through one, this id would come
        // out as 1234567890123456768, so the integer has to be read as an integer.
        QTest::newRow("id beyond a double's exact range")
            << QJsonValue(qint64(1234567890123456789)) << "1234567890123456789";
        QTest::newRow("fraction") << QJsonValue(1.5) << "1.5";
        QTest::newRow("text") << QJsonValue(QStringLiteral("x 1")) << "x 1";
        QTest::newRow("true") << QJsonValue(true) << "true";
        QTest::newRow("false") << QJsonValue(false) << "false";
        // Null and undefined both give empty text, not the word "null". The file name rules build
        // on that: a null id yields "ry_.pdf".
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << "";
    }
    void jsonText() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        QCOMPARE(naming::jsonText(value), expected);
    }

    // Rows hold the expected name of each variant: harvest, recovery (record id 555), service.
    void reportFileName_data() {
        QTest::addColumn<QString>("pdfFile");
        QTest::addColumn<QString>("harvest");
        QTest::addColumn<QString>("recovery");
        QTest::addColumn<QString>("service");
        // The three expected names follow the column order harvest, recovery, service; swapping
        // two arguments would still compile, as they share one type.
        auto row = [](const char *name, const char *json, const char *h, const char *r, const char *s) {
            QTest::newRow(name) << QString::fromUtf8(json) << QString::fromUtf8(h) << QString::fromUtf8(r)
                                << QString::fromUtf8(s);
        };
        // The blanks go first, then the slash becomes an underscore, and ".pdf" is added because
        // the name has no ending.
        row("blank framed slash", R"({"fileName":" a/b "})", "a_b.pdf", "a_b.pdf", "a_b.pdf");
        // The test for an empty name comes before trimming. Three blanks therefore count as a
        // name, are trimmed to nothing and become "download.pdf"; the id 5 is not used.
        row("only blanks is not empty", R"({"fileName":"   ","id":5})", "download.pdf", "download.pdf",
            "download.pdf");
        row("empty with id", R"({"fileName":"","id":987})", "ry_987.pdf", "ry_987.pdf", "ry_987.pdf");
        // With neither name nor id the variants part: recovery puts in the record id it was given
        // (555), the other two leave the place after "ry_" empty.
        row("empty without id", R"({"fileName":""})", "ry_.pdf", "ry_555.pdf", "ry_.pdf");
        row("empty object", R"({})", "ry_.pdf", "ry_555.pdf", "ry_.pdf");
        // A null fileName counts as absent, even for the harvest, which throws on other values
        // that are not text (see nonTextFileName). A null id likewise lets recovery fall back to
        // 555.
        row("null name, null id", R"({"fileName":null,"id":null})", "ry_.pdf", "ry_555.pdf", "ry_.pdf");
        // An id in the JSON goes before the record id, so recovery gives "ry_abc.pdf" here and not
        // "ry_555.pdf".
        row("absent name, text id", R"({"id":"abc"})", "ry_abc.pdf", "ry_abc.pdf", "ry_abc.pdf");
        // The fallback name is cleaned like any other, so an id cannot bring a separator into the
        // path.
        row("id with forbidden chars", R"({"id":"a/b"})", "ry_a_b.pdf", "ry_a_b.pdf", "ry_a_b.pdf");
        row("fraction id", R"({"id":1.5})", "ry_1.5.pdf", "ry_1.5.pdf", "ry_1.5.pdf");
        // The same precision rule as in jsonText, this time through the JSON parser: all 19 digits
        // have to survive parsing as well as printing.
        row("19-digit id", R"({"id":1234567890123456789})", "ry_1234567890123456789.pdf",
            "ry_1234567890123456789.pdf", "ry_1234567890123456789.pdf");
        row("no extension", R"({"fileName":"abc"})", "abc.pdf", "abc.pdf", "abc.pdf");
        // The ending has to be exactly ".pdf" at the end of the name; ".pdfx" merely contains it,
        // so a real ending is added.
        row("pdfx", R"({"fileName":"x.pdfx"})", "x.pdfx.pdf", "x.pdfx.pdf", "x.pdfx.pdf");
        row("chinese kept", R"({"fileName":"成绩单.pdf"})", "成绩单.pdf", "成绩单.pdf", "成绩单.pdf");
        // The harvest compares the ending with case, finds no ".pdf" in "report.PDF" and adds one.
        // The other two ignore case and leave the name alone. Unifying the variants would change
        // the names that one side produces.
        row("capital PDF", R"({"fileName":"report.PDF"})", "report.PDF.pdf", "report.PDF", "report.PDF");
        row("mixed Pdf", R"({"fileName":"r.Pdf"})", "r.Pdf.pdf", "r.Pdf", "r.Pdf");
        row("other members ignored", R"({"fileName":"a.pdf","linkUrl":"http://x/y.pdf","id":3})", "a.pdf",
            "a.pdf", "a.pdf");
    }
    void reportFileName() {
        QFETCH(QString, pdfFile);
        QFETCH(QString, harvest);
        QFETCH(QString, recovery);
        QFETCH(QString, service);
        // The temporary byte array lives until the end of this statement, and obj() copies the
        // text, so no pointer outlives it.
        const QJsonObject object = obj(pdfFile.toUtf8().constData());
        // No name in this table is a device name or has a stem ending in a dot or blank, so
        // switching the Windows rules on must change nothing.
        for (bool windows : {false, true}) {
            QCOMPARE(naming::reportFileName(object, Variant::Harvest, std::nullopt, windows), harvest);
            QCOMPARE(naming::reportFileName(object, Variant::Recovery, 555, windows), recovery);
            QCOMPARE(naming::reportFileName(object, Variant::DownloadService, std::nullopt, windows),
                     service);
        }
    }

    // The record id is optional even for recovery. Without one the name is the same "ry_.pdf" that
    // the other variants give, and nothing is thrown.
    void recoveryWithoutRecordIdFallsBackToEmpty() {
        QCOMPARE(naming::reportFileName(obj("{}"), Variant::Recovery, std::nullopt, false),
                 QStringLiteral("ry_.pdf"));
    }

    void nonTextFileName_data() {
        QTest::addColumn<QString>("pdfFile");
        QTest::addColumn<QString>("textForm");
        QTest::newRow("number") << R"({"fileName":42})"
                                << "42.pdf";
        QTest::newRow("integral double") << R"({"fileName":7.0})"
                                         << "7.pdf";
        QTest::newRow("bool") << R"({"fileName":true})"
                              << "true.pdf";
        // An object's text form is its compact JSON. Braces are not among the forbidden
        // characters, so "{}" passes through the cleaning as it is.
        QTest::newRow("object") << R"({"fileName":{}})"
                                << "{}.pdf";
    }
    // The harvest refuses what the other two places take by its text form.
    void nonTextFileName() {
        QFETCH(QString, pdfFile);
        QFETCH(QString, textForm);
        const QJsonObject object = obj(pdfFile.toUtf8().constData());
        // Passes only if a TypeError is thrown; a returned name or another exception type fails
        // the row.
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 naming::reportFileName(object, Variant::Harvest, std::nullopt, false));
        QCOMPARE(naming::reportFileName(object, Variant::Recovery, 1, false), textForm);
        QCOMPARE(naming::reportFileName(object, Variant::DownloadService, std::nullopt, false), textForm);
    }

    void windowsMend_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("elsewhere");
        // The device name is matched without regard to case, and the original spelling is kept
        // behind the underscore.
        QTest::newRow("CON.pdf") << "CON.pdf"
                                 << "_CON.pdf"
                                 << "CON.pdf";
        // The ending is added whether or not the name needs mending, so a bare "con" becomes
        // "_con.pdf" on Windows and "con.pdf" elsewhere.
        QTest::newRow("con lower, no ext") << "con"
                                           << "_con.pdf"
                                           << "con.pdf";
        QTest::newRow("Prn") << "Prn.pdf"
                             << "_Prn.pdf"
                             << "Prn.pdf";
        QTest::newRow("aux") << "aux"
                             << "_aux.pdf"
                             << "aux.pdf";
        QTest::newRow("NUL") << "NUL.pdf"
                             << "_NUL.pdf"
                             << "NUL.pdf";
        QTest::newRow("com1") << "com1.pdf"
                              << "_com1.pdf"
                              << "com1.pdf";
        QTest::newRow("COM9") << "COM9"
                              << "_COM9.pdf"
                              << "COM9.pdf";
        QTest::newRow("LPT1") << "LPT1.pdf"
                              << "_LPT1.pdf"
                              << "LPT1.pdf";
        QTest::newRow("lpt9") << "lpt9"
                              << "_lpt9.pdf"
                              << "lpt9.pdf";
        // Only the digits 1 to 9 make a COM name reserved. COM0 here, and COM10 and CONSOLE below,
        // guard against a match on the prefix alone.
        QTest::newRow("COM0 not reserved") << "COM0.pdf"
                                           << "COM0.pdf"
                                           << "COM0.pdf";
        QTest::newRow("COM10 not reserved") << "COM10.pdf"
                                            << "COM10.pdf"
                                            << "COM10.pdf";
        QTest::newRow("CONSOLE not reserved") << "CONSOLE.pdf"
                                              << "CONSOLE.pdf"
                                              << "CONSOLE.pdf";
        // What counts is the part before the first dot, not the name without its last ending:
        // "CON.tar" would not match, "CON" does.
        QTest::newRow("device name before a second ending") << "CON.tar.pdf"
                                                            << "_CON.tar.pdf"
                                                            << "CON.tar.pdf";
        // "a." has no .pdf ending, so it becomes "a..pdf". Its stem "a." ends in a dot, and the
        // mend is the same leading underscore that device names get; the dot itself stays.
        QTest::newRow("stem ends with dot") << "a."
                                            << "_a..pdf"
                                            << "a..pdf";
        // Trimming does not reach this blank, since it stands before the ending and not at the end
        // of the whole name.
        QTest::newRow("stem ends with blank") << "a .pdf"
                                              << "_a .pdf"
                                              << "a .pdf";
        QTest::newRow("ordinary") << "张三.pdf"
                                  << "张三.pdf"
                                  << "张三.pdf";
    }
    void windowsMend() {
        QFETCH(QString, fileName);
        QFETCH(QString, windows);
        QFETCH(QString, elsewhere);
        QJsonObject object;
        object.insert(QStringLiteral("fileName"), fileName);
        // The names carry either a lower-case ".pdf" or no such ending, so the variants agree and
        // one expected value serves all three.
        for (Variant variant : {Variant::Harvest, Variant::Recovery, Variant::DownloadService}) {
            QCOMPARE(naming::reportFileName(object, variant, 1, true), windows);
            QCOMPARE(naming::reportFileName(object, variant, 1, false), elsewhere);
        }
    }

    void reportFolder_data() {
        QTest::addColumn<QString>("saveFolder");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QChar>("sep");
        QTest::addColumn<QString>("expected");
        const QDate day(2025, 3, 5);
        const QString winSave = QStringLiteral("D:\\download\\pdf");
        const QString nativeSave = QStringLiteral("/home/t/download/pdf");
        // Adds two rows from one case, one for each separator. The expected path is the save
        // folder as it stands plus the relative part, so a row spells out only what the naming
        // adds.
        auto both = [&](const char *name, const char *title, const char *report, QDate today,
                        const char *winRel, const char *nativeRel) {
            const QString t = QString::fromUtf8(title);
            const QString r = QString::fromUtf8(report);
            QTest::addRow("%s (windows)", name)
                << winSave << t << r << today << win << winSave + QString::fromUtf8(winRel);
            QTest::addRow("%s (native)", name)
                << nativeSave << t << r << today << native << nativeSave + QString::fromUtf8(nativeRel);
        };
        // A filePath that is not empty decides the folders alone; className "x" is ignored.
        both("nested filePath", "期中作文", R"({"filePath":"一中/三班","className":"x"})", day,
             "\\期中作文\\一中\\三班", "/期中作文/一中/三班");
        // Segments of dots are dropped, not resolved: each ".." vanishes instead of removing the
        // title before it, so the path stays below the title folder.
        both("dot-dot climbs nowhere", "期中作文", R"({"filePath":"../../Windows"})", day,
             "\\期中作文\\Windows", "/期中作文/Windows");
        // The colon is cleaned to an underscore, so "C:" becomes the ordinary folder "C_" and
        // cannot restart the path at a drive.
        both("drive in filePath", "期中作文", R"({"filePath":"C:/x"})", day, "\\期中作文\\C_\\x",
             "/期中作文/C_/x");
        both("empty segments and dots dropped", "期中作文", R"({"filePath":"/一中//./三班/"})", day,
             "\\期中作文\\一中\\三班", "/期中作文/一中/三班");
        // An empty filePath switches to school and class; a missing or empty class gets the fixed
        // name 默认班级.
        both("school and default class", "期中作文",
             R"({"filePath":"","className":"","schoolName":"实验中学"})", day,
             "\\期中作文\\实验中学\\默认班级", "/期中作文/实验中学/默认班级");
        // Without a school the folder is the date and the id 77 that the test passes in. Month and
        // day have no leading zeros: 2025, 3 and 5 give "202535". The unpadded form is part of the
        // expected path, so a padded date format would move reports to another folder.
        both("date school, no zeros", "期中作文", R"({"filePath":"","className":"三班"})", day,
             "\\期中作文\\202535-77\\三班", "/期中作文/202535-77/三班");
        both("date school, two-digit month and day", "期中作文", R"({"filePath":"","schoolName":""})",
             QDate(2025, 10, 20), "\\期中作文\\20251020-77\\默认班级", "/期中作文/20251020-77/默认班级");
        both("null names", "期中作文", R"({"filePath":"","schoolName":null,"className":null})", day,
             "\\期中作文\\202535-77\\默认班级", "/期中作文/202535-77/默认班级");
        // A school or class is one segment, so its slash is cleaned and not split on: "../a"
        // becomes ".._a", which is no longer a step upwards.
        both("school and class cleaned", "期中作文",
             R"({"filePath":"","schoolName":"../a","className":"b/c"})", day, "\\期中作文\\.._a\\b_c",
             "/期中作文/.._a/b_c");
        // A school of ".." is not empty, so the date does not replace it; it is dropped later as a
        // segment of dots, leaving title and class.
        both("school of dots dropped", "期中作文", R"({"filePath":"","schoolName":"..","className":"三班"})",
             day, "\\期中作文\\三班", "/期中作文/三班");
        both("title cleaned", "作文:第1/2期", R"({"filePath":"一中"})", day, "\\作文_第1_2期\\一中",
             "/作文_第1_2期/一中");
        both("title of dots dropped", "..", R"({"filePath":"一中"})", day, "\\一中", "/一中");
        both("forbidden in segment", "t", R"({"filePath":"a*b/c?d"})", day, "\\t\\a_b\\c_d", "/t/a_b/c_d");
        // "/" is not empty, so school and class are not consulted. It splits into nothing, and the
        // report lands directly in the title folder.
        both("only separators", "t", R"({"filePath":"/"})", day, "\\t", "/t");
        // A backslash separates on Windows only; elsewhere it is a character to clean.
        both("backslash in filePath", "t", R"({"filePath":"a\\b"})", day, "\\t\\a\\b", "/t/a_b");
    }
    void reportFolder() {
        QFETCH(QString, saveFolder);
        QFETCH(QString, title);
        QFETCH(QString, report);
        QFETCH(QDate, today);
        QFETCH(QChar, sep);
        QFETCH(QString, expected);
        const QJsonObject object = obj(report.toUtf8().constData());
        // The rows hold no device name and no part ending in a dot or blank; windowsFolderParts
        // covers those by passing the last argument explicitly.
        QCOMPARE(naming::reportFolder(saveFolder, title, QStringLiteral("77"), object, today, sep), expected);
    }

    // Folder parts under Windows' rules: a trailing dot or blank would be dropped by Windows (two
    // folders then one), a device name cannot be made. Elsewhere the parts stay as they were.
    void windowsFolderParts_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("elsewhere");
        QTest::newRow("title ends with a dot") << "期末作文." << R"({"filePath":"一中/三班"})"
                                               << "\\期末作文_\\一中\\三班" << "/期末作文./一中/三班";
        // Each trailing blank turns into its own underscore, so two blanks give two. Folder parts
        // are mended at their end, whereas file names get an underscore in front.
        QTest::newRow("title ends with blanks") << "期末作文  " << R"({"filePath":"一中"})"
                                                << "\\期末作文__\\一中" << "/期末作文  /一中";
        // Only "." and ".." are dropped as segments. Three dots are a real name elsewhere, and on
        // Windows each dot is replaced.
        QTest::newRow("title of three dots") << "..." << R"({"filePath":"一中"})" << "\\___\\一中"
                                             << "/.../一中";
        QTest::newRow("title of blanks") << "  " << R"({"filePath":"一中"})" << "\\__\\一中" << "/  /一中";
        QTest::newRow("school CON") << "t" << R"({"filePath":"","schoolName":"CON","className":"三班"})"
                                    << "\\t\\_CON\\三班" << "/t/CON/三班";
        QTest::newRow("class nul with an ending") << "t"
                                                  << R"({"filePath":"","schoolName":"一中","className":"nul.txt"})"
                                                  << "\\t\\一中\\_nul.txt" << "/t/一中/nul.txt";
        QTest::newRow("filePath parts") << "t" << R"({"filePath":"PRN/COM1/lpt9.a.b/Aux "})"
                                        << "\\t\\_PRN\\_COM1\\_lpt9.a.b\\Aux_" << "/t/PRN/COM1/lpt9.a.b/Aux ";
        // The trailing dot is replaced first. "CON_" is then no longer a device name, so no
        // underscore is put in front as well.
        QTest::newRow("device name then a dot") << "t" << R"({"filePath":"CON."})" << "\\t\\CON_"
                                                << "/t/CON.";
        // Blanks before the first dot do not hide a device name: "COM3 " is compared as "COM3".
        // The blank is not at the end of the part, so it stays.
        QTest::newRow("device name, blank, ending") << "t" << R"({"filePath":"COM3 .txt"})"
                                                    << "\\t\\_COM3 .txt" << "/t/COM3 .txt";
        QTest::newRow("not device names") << "t" << R"({"filePath":"COM10/CONSOLE/LPT0/con-x"})"
                                          << "\\t\\COM10\\CONSOLE\\LPT0\\con-x"
                                          << "/t/COM10/CONSOLE/LPT0/con-x";
        QTest::newRow("ordinary") << "期中作文" << R"({"filePath":"一中/三班"})" << "\\期中作文\\一中\\三班"
                                  << "/期中作文/一中/三班";
    }
    void windowsFolderParts() {
        QFETCH(QString, title);
        QFETCH(QString, report);
        QFETCH(QString, windows);
        QFETCH(QString, elsewhere);
        const QJsonObject object = obj(report.toUtf8().constData());
        const QDate day(2025, 3, 5);
        QCOMPARE(naming::reportFolder(QStringLiteral("D:"), title, QStringLiteral("77"), object, day, win, true),
                 QStringLiteral("D:") + windows);
        // An empty save folder leaves just the leading separator and the parts, so the expected
        // text needs no prefix.
        QCOMPARE(naming::reportFolder(QString(), title, QStringLiteral("77"), object, day, native, false), elsewhere);
        // A project folder's names follow the same rules, and the first is the title's part.
        QCOMPARE(naming::projectFolderNames(title, QStringLiteral("77"), true).first(),
                 windows.section(QLatin1Char('\\'), 1, 1));
    }

    void projectFolderNames_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("firstNames");
        // The candidates run in order of preference: the title, the title with the id in
        // full-width brackets, then the same with a counter from 2.
        QTest::newRow("plain") << "期末作文" << QStringList{"期末作文", "期末作文（1002）", "期末作文（1002）_2"};
        QTest::newRow("cleaned") << "作文:1" << QStringList{"作文_1", "作文_1（1002）", "作文_1（1002）_2"};
        // A title that leaves no usable folder name, a lone dot here or a lone direction mark
        // below, is replaced by 项目 and the id. The bracketed forms are then built on that, so the
        // id appears twice.
        QTest::newRow("a title of one dot") << "." << QStringList{"项目1002", "项目1002（1002）", "项目1002（1002）_2"};
        QTest::newRow("nothing left") << QString(QChar(0x202E)) << QStringList{"项目1002", "项目1002（1002）",
                                                                              "项目1002（1002）_2"};
    }
    void projectFolderNames() {
        QFETCH(QString, title);
        QFETCH(QStringList, firstNames);
        const QStringList names = naming::projectFolderNames(title, QStringLiteral("1002"), false);
        QCOMPARE(names.mid(0, 3), firstNames);
        // A repeated name would waste a try for a caller that walks the list, so the list must
        // hold no duplicates.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
        // Two titles that clean to one folder ask for the same names, so the owner rule keeps
        // them apart.
        QCOMPARE(naming::projectFolderNames(QStringLiteral("作文_1"), QStringLiteral("1"), false),
                 naming::projectFolderNames(QStringLiteral("作文:1"), QStringLiteral("1"), false));
        const QString longTitle = QString(200, QChar(0x957F));
        // The title is 600 bytes. Whatever is appended, each candidate has to stay within the
        // limit, so the title is cut and not the mark; the check below sees the bracketed id still
        // whole.
        for (const QString &name : naming::projectFolderNames(longTitle, QStringLiteral("1002"), true))
            QVERIFY(name.toUtf8().size() <= naming::maxNameBytes);
        QVERIFY(naming::projectFolderNames(longTitle, QStringLiteral("1002"), true).at(1).endsWith(
            QStringLiteral("（1002）")));
    }

    void newVersionFileName() {
        // The first new version carries no number; counting shows from the second on. The mark
        // goes before the ending, which keeps its case.
        QCOMPARE(naming::newVersionFileName(QStringLiteral("张三_作文报告.pdf"), 1),
                 QStringLiteral("张三_作文报告（新版）.pdf"));
        QCOMPARE(naming::newVersionFileName(QStringLiteral("张三_作文报告.PDF"), 2),
                 QStringLiteral("张三_作文报告（新版 2）.PDF"));
        // 84 characters of 3 bytes plus the ending are 256 bytes even before the mark is added, so
        // the stem must be shortened while mark and ending stay whole.
        const QString longName = QString(84, QChar(0x957F)) + QStringLiteral(".pdf");
        const QString fitted = naming::newVersionFileName(longName, 3);
        QVERIFY(fitted.endsWith(QStringLiteral("（新版 3）.pdf")));
        QVERIFY(fitted.toUtf8().size() + naming::tempSuffixReserve <= naming::maxNameBytes);
    }

    // A path reserved for a record stays that record's: the same record gets it again, any other
    // a distinct name; a path without an owner is taken for everybody.
    void pathClaimsKeepOwners() {
        naming::PathClaims claims;
        // The last argument is the owning record. The reservation below leaves it out, which
        // closes that path to each record that asks.
        claims.reserve(QStringLiteral("/p/一中"), QStringLiteral("张三.pdf"), 5);
        claims.reserve(QStringLiteral("/p/一中"), QStringLiteral("李四.pdf"));
        // Record 6 is not the owner, so its name gets the student number. The claim also records 6
        // as owner of the new path, which the third claim relies on.
        QCOMPARE(claims.claim(QStringLiteral("/p/一中"), QStringLiteral("张三.pdf"), QStringLiteral("S6"), 6),
                 QStringLiteral("张三_S6.pdf"));
        QCOMPARE(claims.claim(QStringLiteral("/p/一中"), QStringLiteral("张三.pdf"), QStringLiteral("S5"), 5),
                 QStringLiteral("张三.pdf"));
        QCOMPARE(claims.claim(QStringLiteral("/p/一中"), QStringLiteral("张三_S6.pdf"), QStringLiteral("S6"), 6),
                 QStringLiteral("张三_S6.pdf"));
        // Paths are compared without regard to case, so 李四.PDF meets the reserved 李四.pdf, yet the
        // name given out keeps its own ".PDF".
        QCOMPARE(claims.claim(QStringLiteral("/p/一中"), QStringLiteral("李四.PDF"), QStringLiteral("S7"), 7),
                 QStringLiteral("李四_S7.PDF"));
        // The folder is part of the key: the same file name in another folder is free.
        QCOMPARE(claims.claim(QStringLiteral("/p/二中"), QStringLiteral("张三.pdf"), QStringLiteral("S8"), 8),
                 QStringLiteral("张三.pdf"));
    }

    void saveFolderTakenAsStored() {
        const QJsonObject report = obj(R"({"filePath":"a"})");
        // The colon in "my:docs" stays. Cleaning applies to the parts that are appended, not to
        // the save folder, which would otherwise point to a different place.
        QCOMPARE(naming::reportFolder(QStringLiteral("E:\\my:docs"), QStringLiteral("t"), QStringLiteral("1"),
                                      report, QDate(2024, 1, 1), win),
                 QStringLiteral("E:\\my:docs\\t\\a"));
    }

    void reportFolderNeedsTextFilePath_data() {
        QTest::addColumn<QString>("report");
        // Only an empty text leads to school and class. A missing or null filePath throws, unlike
        // fileName, where null counts as absent.
        QTest::newRow("missing") << R"({"className":"a"})";
        QTest::newRow("null") << R"({"filePath":null})";
        QTest::newRow("number") << R"({"filePath":5})";
        QTest::newRow("array") << R"({"filePath":["a"]})";
    }
    void reportFolderNeedsTextFilePath() {
        QFETCH(QString, report);
        const QJsonObject object = obj(report.toUtf8().constData());
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 naming::reportFolder(QStringLiteral("D:\\x"), QStringLiteral("t"),
                                                      QStringLiteral("1"), object, QDate(2024, 1, 1), win));
    }

    void hostileFileNames_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");
        const QChar nul(0);
        // The NUL is removed and not turned into an underscore, so the full name is visible and
        // nothing after it is cut off.
        QTest::newRow("NUL before the ending") << "payload.exe" + QString(nul) + ".pdf"
                                               << "payload.exe.pdf";
        QTest::newRow("NUL in the middle") << "a" + QString(nul) + "b.pdf"
                                           << "ab.pdf";
        // Once the override is gone, the name reads as it is stored. ".exe" is not the expected
        // ending, so ".pdf" is added after it.
        QTest::newRow("right-to-left override") << QStringLiteral("\u202Efdp.exe") << "fdp.exe.pdf";
        QTest::newRow("isolates and marks") << QStringLiteral("\u2066a\u2069\u200E\u200Fb\u061C") << "ab.pdf";
        QTest::newRow("control characters") << QStringLiteral("\u0001报\t告\u007F\u0085.pdf") << "报告.pdf";
        // Invisible characters are removed before the test for an empty name, so this one falls
        // back to the id. Blanks are trimmed after that test and give "download.pdf" instead.
        QTest::newRow("only a NUL falls back to the id") << QString(nul) << "ry_5.pdf";
        // The joiner U+200D sits right beside the marks U+200E and U+200F that are removed, so a
        // filter over the whole range would break this row.
        QTest::newRow("zero-width joiner is kept")
            << QStringLiteral("a\u200Db") << QStringLiteral("a\u200Db.pdf");
    }
    void hostileFileNames() {
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        // The file's own id 5 goes before the record id 1 passed below, which is why the NUL row
        // expects "ry_5.pdf" for recovery too.
        const QJsonObject file{{"fileName", fileName}, {"id", 5}};
        for (Variant variant : {Variant::Harvest, Variant::Recovery, Variant::DownloadService})
            QCOMPARE(naming::reportFileName(file, variant, 1, false), expected);
    }

    void longFileNamesFit_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expectedStart");
        // The budget is 239 bytes with the temporary suffix reserved. The ending takes 4, leaving
        // 235: 78 characters of 3 bytes are 234, and a 79th would need 237.
        QTest::newRow("100 Chinese characters") << QString(100, QChar(0x957F)) << QString(78, QChar(0x957F));
        QTest::newRow("250 ASCII with .pdf")
            << QString(246, QLatin1Char('a')) + ".pdf" << QString(235, QLatin1Char('a'));
        QTest::newRow("upper-case ending kept")
            << QString(300, QLatin1Char('b')) + ".PDF" << QString(235, QLatin1Char('b'));
        // A surrogate pair is never cut in half: 60 emoji are 240 bytes.
        QTest::newRow("emoji") << repeated(QStringLiteral("\U0001F600"), 60)
                               << repeated(QStringLiteral("\U0001F600"), 58);
        // The letter takes 1 byte and its mark 2, so 78 pairs make 234 bytes. One more byte would
        // fit, but it would be a letter without its mark.
        QTest::newRow("base and combining mark stay together")
            << repeated(QStringLiteral("e\u0301"), 100) << repeated(QStringLiteral("e\u0301"), 78);
        QTest::newRow("short names untouched") << QStringLiteral("成绩单.pdf") << QStringLiteral("成绩单");
    }
    void longFileNamesFit() {
        QFETCH(QString, fileName);
        QFETCH(QString, expectedStart);
        const QJsonObject file{{"fileName", fileName}};
        for (bool windowsRules : {false, true}) {
            const QString name = naming::reportFileName(file, Variant::DownloadService, 1, windowsRules);
            QVERIFY2(name.toUtf8().size() + naming::tempSuffixReserve <= naming::maxNameBytes,
                     qPrintable(name));
            QVERIFY(name.toLower().endsWith(QLatin1String(".pdf")));
            // Removes the four characters of the ending in either case. Had a second ending been
            // added after ".PDF", the first would still be here and the comparison would fail.
            QCOMPARE(name.chopped(4), expectedStart);
        }
    }

    // The merged class file: a class or school name of the service, our own ending kept whole.
    void labelledFileName_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        const QString ending = QStringLiteral("_全部报告.pdf");
        const QChar nul(0);
        QTest::newRow("plain") << QStringLiteral("三班") << "三班" + ending;
        QTest::newRow("school and class") << QStringLiteral("一中 三班") << "一中 三班" + ending;
        QTest::newRow("slash") << QStringLiteral("三/班") << "三_班" + ending;
        // The two dots stay: with the backslash replaced they are just the start of a longer name.
        QTest::newRow("backslash and colon") << QStringLiteral("..\\三:班") << ".._三_班" + ending;
        QTest::newRow("NUL") << "三" + QString(nul) + "班"
                             << "三班" + ending;
        QTest::newRow("right-to-left override") << QStringLiteral("\u202E三班\u2066") << "三班" + ending;
        QTest::newRow("blanks around") << QStringLiteral("  三班\t") << "三班" + ending;
        // 239 bytes for the name with room for the temporary suffix; the ending takes 17.
        QTest::newRow("300 bytes") << QString(100, QChar(0x957F)) << QString(74, QChar(0x957F)) + ending;
        // An empty label gets no substitute name; the ending alone is the file name.
        QTest::newRow("nothing left") << QString(nul) << ending;
    }
    void labelledFileName() {
        QFETCH(QString, label);
        QFETCH(QString, expected);
        for (bool windowsRules : {false, true}) {
            const QString name =
                naming::labelledFileName(label, QStringLiteral("_全部报告.pdf"), windowsRules);
            QCOMPARE(name, expected);
            QVERIFY(name.toUtf8().size() + naming::tempSuffixReserve <= naming::maxNameBytes);
        }
    }

    void hostileFolderParts() {
        const QChar nul(0);
        const QString longClass = QString(100, QChar(0x73ED)); // 300 bytes
        QJsonObject report{
            {"filePath", QStringLiteral("一中/三") + nul + QStringLiteral("班\u202E/") + longClass}};
        const QString folder =
            naming::reportFolder(QStringLiteral("/s"), QStringLiteral("期中") + nul + QStringLiteral("作文"),
                                 QStringLiteral("1"), report, QDate(2024, 1, 1), native);
        // The path starts with a separator, so the first part is empty, and the long class name is
        // at index 5.
        const QStringList parts = folder.split(native);
        QCOMPARE(parts.mid(0, 5), (QStringList{"", "s", "期中作文", "一中", "三班"}));
        // 300 bytes are cut to 85 characters, 255 bytes. Folder parts reserve no room for the
        // temporary suffix, so they may be longer than the 239 bytes a file name gets.
        QCOMPARE(parts.at(5), QString(85, QChar(0x73ED)));
        // Marks that hide a ".." are removed before the dot test.
        report = {{"filePath", QStringLiteral(".\u202E./x")}, {"className", QString(nul)}};
        QCOMPARE(naming::reportFolder(QStringLiteral("/s"), QStringLiteral("t"), QStringLiteral("1"), report,
                                      QDate(2024, 1, 1), native),
                 QStringLiteral("/s/t/x"));
        report = {{"filePath", ""}, {"schoolName", "a"}, {"className", QString(nul)}};
        // A class made only of a NUL is empty once cleaned, so it gets the default name just as an
        // empty text does. The fallback has to look at the cleaned value.
        QCOMPARE(naming::reportFolder(QStringLiteral("/s"), QStringLiteral("t"), QStringLiteral("1"), report,
                                      QDate(2024, 1, 1), native),
                 QStringLiteral("/s/t/a/默认班级"));
    }

    void distinctFileNames() {
        QSet<QString> taken;
        // Captures the set by reference, so each call sees the names recorded before it. Lookup
        // and insertion both go through pathKey; with the plain name on one side, names that
        // differ in case would slip through.
        const auto isTaken = [&taken](const QString &name) { return taken.contains(naming::pathKey(name)); };
        // Picks a name and records it at once. The expectations below therefore build on each
        // other, and moving a line changes the results after it.
        const auto claim = [&](const QString &name, const QString &studentNo) {
            const QString chosen = naming::distinctFileName(name, studentNo, isTaken);
            taken.insert(naming::pathKey(chosen));
            return chosen;
        };
        QCOMPARE(claim("报告.pdf", "S1"), QStringLiteral("报告.pdf"));
        QCOMPARE(claim("报告.pdf", "S2"), QStringLiteral("报告_S2.pdf"));
        // Both 报告.pdf and 报告_S2.pdf are taken by now, so a counter starting at 2 follows the
        // student number.
        QCOMPARE(claim("报告.pdf", "S2"), QStringLiteral("报告_S2_2.pdf"));
        QCOMPARE(claim("报告.PDF", "S3"), QStringLiteral("报告_S3.PDF")); // case does not tell files apart
        QCOMPARE(claim("x.pdf", ""), QStringLiteral("x.pdf"));
        // A blank student number counts as none: the counter goes straight after the stem, without
        // a doubled underscore.
        QCOMPARE(claim("x.pdf", " "), QStringLiteral("x_2.pdf"));
        QCOMPARE(claim("x.pdf", "a/b"), QStringLiteral("x_a_b.pdf"));
        // A long name with a long student number still fits, the number shortened.
        const QString longName = QString(78, QChar(0x957F)) + ".pdf";
        // 238 bytes fit the budget of 239, so the free name is returned unchanged. The next claim
        // has no room for a mark unless something is cut.
        QCOMPARE(claim(longName, "1"), longName);
        const QString second = claim(longName, QString(300, QLatin1Char('9')));
        QVERIFY(second.toUtf8().size() + naming::tempSuffixReserve <= naming::maxNameBytes);
        QVERIFY(second.endsWith(QLatin1String(".pdf")));
        // If shortening cut the mark away completely, the result would be the taken name again.
        QVERIFY(second != longName);
    }

    void fitName() {
        QCOMPARE(naming::fitName(QStringLiteral("abc"), QStringLiteral(".xls")), QStringLiteral("abc.xls"));
        // The suffix is 23 bytes, which leaves 216 of 239 for the title, or 72 characters of 3
        // bytes. The check for 70 below allows slight slack but notices a title cut far too short.
        const QString fitted =
            naming::fitName(QString(100, QChar(0x9898)), QStringLiteral("_77_20240101_120000.xls"),
                            naming::tempSuffixReserve);
        QVERIFY(fitted.toUtf8().size() <= naming::maxNameBytes - naming::tempSuffixReserve);
        QVERIFY(fitted.endsWith(QLatin1String("_77_20240101_120000.xls")));
        QVERIFY(fitted.startsWith(QString(70, QChar(0x9898))));
    }

    void targetPath() {
        // Folder and name are joined by exactly one separator, and the separators already in the
        // folder stay as they are.
        QCOMPARE(naming::targetPath(QStringLiteral("D:\\download\\pdf\\t"), QStringLiteral("a.pdf"), win),
                 QStringLiteral("D:\\download\\pdf\\t\\a.pdf"));
        QCOMPARE(naming::targetPath(QStringLiteral("/home/t/pdf/t"), QStringLiteral("a.pdf"), native),
                 QStringLiteral("/home/t/pdf/t/a.pdf"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include has to come after the
// class, because Q_OBJECT stands in a .cpp file and the generated code needs the full declaration.
QTEST_GUILESS_MAIN(TestNaming)
#include "tst_naming.moc"
