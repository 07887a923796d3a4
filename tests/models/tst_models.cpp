// The response envelope and the project model, read from JSON text as the service sends it.
#include "core/errors.h"
#include "core/utils/loading_util.h"
#include "models/base_response.h"
#include "models/download_record.h"
#include "models/project.h"
#include "recording_ui_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Parses test text that must hold one JSON object. Broken JSON, or a top-level array, ends the
// whole run through qFatal, so a typo in a row can't pass for a TypeError that the row expects.
QJsonObject object(const char *json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad test JSON: %s", json);
    return document.object();
}

// Turns a value into comparable text. QJsonDocument takes only an object or an array at the top
// level, so the value is wrapped in a one-element array: "x" becomes ["x"] and [1,2] becomes
// [[1,2]]. An undefined value would be lost in that array, so it gets a marker of its own.
QString compact(const QJsonValue &value) {
    if (value.isUndefined())
        return QStringLiteral("<none>");
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot X with X_data by name, so renaming one
// without the other leaves the test without its rows.
class TestModels : public QObject {
    Q_OBJECT
private slots:
    void envelope_data();
    void envelope();
    void envelopeConverter();

    void reportItem_data();
    void reportItem();
    void reportItemHelpers();

    void projectPage_data();
    void projectPage();

    void loadingFlag();

    void downloadStatusText_data();
    void downloadStatusText();
};

// Rows for envelope(). Where fails is true, the last three columns are only fillers: the exception
// leaves the try block before they are compared.
void TestModels::envelope_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("expected"); // BaseResponse::DataType
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("data"); // compact [value] or <none>

    // The enum travels through the table as an int, and envelope() casts it back to DataType.
    const int obj = int(BaseResponse::DataType::Object);
    const int arr = int(BaseResponse::DataType::Array);
    const int any = int(BaseResponse::DataType::Any);
    QTest::newRow("success alone") << R"({"success":true})" << obj << false << true << ""
                                   << "<none>";
    // Success comes from its own member alone: code 200 with msg "ok" still reads as false when
    // success is absent.
    QTest::newRow("code says ok, no success")
        << R"({"code":200,"msg":"ok","data":{"a":1}})" << obj << false << false << "ok"
        << R"([{"a":1}])";
    QTest::newRow("empty object") << "{}" << obj << false << false << ""
                                  << "<none>";
    // Null counts as absent for the three members: false, an empty msg and undefined data, without
    // a type error.
    QTest::newRow("nulls") << R"({"success":null,"msg":null,"data":null})" << obj << false << false << ""
                           << "<none>";
    QTest::newRow("failure with msg")
        << R"({"success":false,"msg":"密码错误"})" << obj << false << false << "密码错误"
        << "<none>";
    QTest::newRow("array data") << R"({"success":true,"data":[1,2]})" << arr << false << true << ""
                                << "[[1,2]]";
    QTest::newRow("any data") << R"({"success":true,"data":"x"})" << any << false << true << ""
                              << R"(["x"])";
    // Nothing is converted to a bool: the text "true" and the number 1 are both type errors, while
    // an absent or null success is simply false.
    QTest::newRow("success as text") << R"({"success":"true"})" << obj << true << false << ""
                                     << "";
    QTest::newRow("success as number") << R"({"success":1})" << obj << true << false << ""
                                       << "";
    QTest::newRow("msg as number") << R"({"success":true,"msg":5})" << obj << true << false << ""
                                   << "";
    // Data that is present must match the expected type even when it is empty, so [] does not pass
    // for an absent object.
    QTest::newRow("array where object expected")
        << R"({"success":true,"data":[]})" << obj << true << false << ""
        << "";
    QTest::newRow("object where array expected")
        << R"({"success":true,"data":{}})" << arr << true << false << ""
        << "";
}

// Runs one row both ways: a good envelope must get past fromJson and match its columns, a bad one
// must throw TypeError. Any other exception is not caught here and so can't count as the expected
// failure.
void TestModels::envelope() {
    QFETCH(QString, json);
    QFETCH(int, expected);
    QFETCH(bool, fails);
    try {
        // The temporary from toUtf8() lives until the end of this full statement, so the pointer
        // stays valid while object() reads it.
        const BaseResponse response =
            BaseResponse::fromJson(object(json.toUtf8().constData()), BaseResponse::DataType(expected));
        // Reached only when fromJson did not throw, so a row marked as failing is reported here
        // before its filler columns are compared.
        QVERIFY2(!fails, "a wrong type was accepted");
        QTEST(response.success, "success");
        QTEST(response.msg, "msg");
        QTEST(compact(response.data), "data");
    } catch (const TypeError &error) {
        QVERIFY2(fails, error.what());
    }
}

// Covers the optional third argument of fromJson. One counter is shared by the first three calls,
// so it shows both that the converter ran and that it was skipped.
void TestModels::envelopeConverter() {
    int calls = 0;
    // Returns the array's length as a number, which is neither the array that came in nor the
    // Object type that is asked for. [1,2,3] therefore ends as data 3.
    const BaseResponse::Converter count = [&calls](const QJsonValue &value) {
        ++calls;
        return QJsonValue(value.toArray().size());
    };
    // The converter sees only present, non-null data; its result replaces data, whatever its type.
    QCOMPARE(BaseResponse::fromJson(object(R"({"success":true,"data":[1,2,3]})"),
                                    BaseResponse::DataType::Object, count)
                 .data,
             QJsonValue(3));
    QCOMPARE(calls, 1);
    QVERIFY(!BaseResponse::fromJson(object(R"({"success":true,"data":null})"), BaseResponse::DataType::Object,
                                    count)
                 .hasData());
    QVERIFY(!BaseResponse::fromJson(object(R"({"success":true})"), BaseResponse::DataType::Object, count)
                 .hasData());
    // Still 1 from the first call: null and absent data reached hasData() without passing through
    // the converter.
    QCOMPARE(calls, 1);
    // A converter's own type error is the caller's failure.
    const BaseResponse::Converter strict = [](const QJsonValue &) -> QJsonValue {
        throw TypeError("bad data");
    };
    // The envelope has no success member, yet its data is still converted, and the TypeError
    // leaves fromJson unchanged in type.
    QVERIFY_THROWS_EXCEPTION(
        TypeError, BaseResponse::fromJson(object(R"({"data":{}})"), BaseResponse::DataType::Object, strict));
}

// Rows for reportItem(). The order in fields must stay the same as in the list built there, since
// the values are compared by position. Failing rows carry an empty list that is not compared.
void TestModels::reportItem_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("fields"); // id, title, subject, score, scanCount, createdTime

    QTest::newRow("texts") << R"({"id":"17","title":"期中作文","subject":"3","score":"100","scanCount":"45",
                               "createdTime":"2024-03-01 08:30:00"})"
                           << false << QStringList{"17", "期中作文", "3", "100", "45", "2024-03-01 08:30:00"};
    // Numbers become their shortest text: 3.0 turns into "3" without a fraction, while 2.5 keeps
    // its own.
    QTest::newRow("numbers")
        << R"({"id":12,"title":"T","subject":3,"score":3.0,"scanCount":0,"createdTime":2.5})" << false
        << QStringList{"12", "T", "3", "3", "0", "2.5"};
    // 1234567890123 doesn't fit in 32 bits and must come out digit for digit, not rounded or in
    // exponent form. Booleans become the words "true" and "false".
    QTest::newRow("large id and bool") << R"({"id":1234567890123,"subject":true,"score":false})" << false
                                       << QStringList{"1234567890123", "", "true", "false", "", ""};
    QTest::newRow("absent and null") << R"({"title":null,"id":null})" << false
                                     << QStringList{"", "", "", "", "", ""};
    // Shows how loose some lists are: classIds takes numbers, texts and null together, and
    // essayImageFilePaths even takes an object as an element. Only id is among the six compared
    // fields, so the other five stay empty.
    QTest::newRow("all optional members well formed")
        << R"({"id":"1","classIds":[1,"2",null],"stage":1,"grade":"3","titleImageFilePaths":["a.png"],
               "essayImageFilePaths":[1,{}],"isPost":true,"postInfo":{"classPost":1,"writingOnePost":[1]},
               "orcCount":5,"deadline":null})"
        << false << QStringList{"1", "", "", "", "", ""};
    QTest::newRow("optional members null")
        << R"({"classIds":null,"titleImageFilePaths":null,"essayImageFilePaths":null,"isPost":null,
               "postInfo":null})"
        << false << QStringList{"", "", "", "", "", ""};
    QTest::newRow("postInfo with null writingOnePost")
        << R"({"postInfo":{"writingOnePost":null}})" << false << QStringList{"", "", "", "", "", ""};

    const QStringList none;
    // The title is stricter than the id: 5 is refused here, while the id 12 in the rows above is
    // turned into text.
    QTest::newRow("title a number") << R"({"title":5})" << true << none;
    QTest::newRow("title a list") << R"({"title":["a"]})" << true << none;
    QTest::newRow("isPost a text") << R"({"isPost":"true"})" << true << none;
    QTest::newRow("isPost a number") << R"({"isPost":1})" << true << none;
    QTest::newRow("postInfo a list") << R"({"postInfo":[]})" << true << none;
    QTest::newRow("postInfo a text") << R"({"postInfo":"x"})" << true << none;
    // One wrong element is enough to refuse titleImageFilePaths, unlike essayImageFilePaths, which
    // accepts [1,{}] above.
    QTest::newRow("titleImageFilePaths with a number")
        << R"({"titleImageFilePaths":["a",1]})" << true << none;
    QTest::newRow("titleImageFilePaths a text") << R"({"titleImageFilePaths":"a"})" << true << none;
    QTest::newRow("essayImageFilePaths a text") << R"({"essayImageFilePaths":"a"})" << true << none;
    QTest::newRow("writingOnePost an object") << R"({"postInfo":{"writingOnePost":{}}})" << true << none;
    QTest::newRow("classIds a number") << R"({"classIds":3})" << true << none;
}

// Reads one project and compares six of its members as a list, so a mismatch is reported with its
// index. For failing rows the TypeError itself is the result.
void TestModels::reportItem() {
    QFETCH(QString, json);
    QFETCH(bool, fails);
    QFETCH(QStringList, fields);
    try {
        const Project item = Project::fromJson(object(json.toUtf8().constData()));
        QVERIFY2(!fails, "a malformed project was accepted");
        QCOMPARE(
            (QStringList{item.id, item.title, item.subject, item.score, item.scanCount, item.createdTime}),
            fields);
    } catch (const TypeError &error) {
        QVERIFY2(fails, error.what());
    }
}

// Checks the helpers that derive values from a project's texts, on items filled by hand so that
// JSON reading plays no part until the last check.
void TestModels::reportItemHelpers() {
    struct Case {
        const char *id;
        qint64 numeric;
    };
    // The whole text must be an integer that fits in qint64, otherwise the result is 0. "12a" does
    // not give 12, "1.5" is not cut to 1, and the twenty nines exceed 9223372036854775807. A 0
    // therefore doesn't tell an empty id from an unreadable one.
    for (const Case &c : {Case{"42", 42}, Case{"007", 7}, Case{"-3", -3}, Case{"", 0}, Case{"12a", 0},
                          Case{"1.5", 0}, Case{"abc", 0}, Case{"99999999999999999999", 0}}) {
        Project item;
        item.id = QString::fromLatin1(c.id);
        QCOMPARE(item.numericId(), c.numeric);
    }

    Project item;
    item.createdTime = QStringLiteral("2024-03-01 08:30:00");
    QCOMPARE(item.createdDate(), QStringLiteral("2024-03-01"));
    // A text that is already a bare date comes back whole, so the time part is optional.
    item.createdTime = QStringLiteral("2024-03-01");
    QCOMPARE(item.createdDate(), QStringLiteral("2024-03-01"));
    item.createdTime.clear();
    QCOMPARE(item.createdDate(), QString());

    QCOMPARE(subjectText(QStringLiteral("3")), QStringLiteral("英语"));
    QCOMPARE(subjectText(QStringLiteral("1")), QStringLiteral("语文"));
    // A subject without a name gives an empty text, not the code itself.
    QCOMPARE(subjectText(QStringLiteral("2")), QString());
    QCOMPARE(subjectText(QString()), QString());
    // A number 3 in the JSON reaches the subject as its text form.
    QCOMPARE(subjectText(Project::fromJson(object(R"({"subject":3})")).subject), QStringLiteral("英语"));
}

// Rows for projectPage(). The value is written inside an array because QJsonDocument can't rely on
// a bare null as a top-level document, and one row needs exactly that null.
void TestModels::projectPage_data() {
    QTest::addColumn<QString>("data"); // the envelope's "data", as [value]
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<qint64>("total");

    QTest::newRow("two projects") << R"([{"list":[{"id":1,"title":"a"},{"id":"2","title":"b"}],"total":8}])"
                                  << false << QStringList{"1", "2"} << qint64(8);
    QTest::newRow("absent list and total") << "[{}]" << false << QStringList{} << qint64(0);
    QTest::newRow("null list and total")
        << R"([{"list":null,"total":null}])" << false << QStringList{} << qint64(0);
    // JSON has one number type, so 7.0 counts as the integer 7. The 6.5 further down is refused,
    // not rounded.
    QTest::newRow("total 7.0 is an integer")
        << R"([{"list":[],"total":7.0}])" << false << QStringList{} << qint64(7);
    QTest::newRow("list an object") << R"([{"list":{},"total":1}])" << true << QStringList{} << qint64(0);
    QTest::newRow("total a text") << R"([{"list":[],"total":"6"}])" << true << QStringList{} << qint64(0);
    QTest::newRow("total a fraction") << R"([{"list":[],"total":6.5}])" << true << QStringList{} << qint64(0);
    // A page is read whole or not at all: the good projects 1 and 3 are not returned when project
    // 2 between them is malformed.
    QTest::newRow("one bad project fails the page")
        << R"([{"list":[{"id":1,"title":"ok"},{"id":2,"isPost":"no"},{"id":3}],"total":3}])" << true
        << QStringList{} << qint64(0);
    QTest::newRow("element not an object")
        << R"([{"list":[{"id":1},5],"total":2}])" << true << QStringList{} << qint64(0);
    // Null data is an error, while the empty object above is a valid page with no projects and a
    // total of 0.
    QTest::newRow("data null") << "[null]" << true << QStringList{} << qint64(0);
}

// Unwraps the value from its array and reads it as a page. The ids are compared in order, so the
// projects must keep the order of the list.
void TestModels::projectPage() {
    QFETCH(QString, data);
    QFETCH(bool, fails);
    const QJsonValue value = QJsonDocument::fromJson(data.toUtf8()).array().at(0);
    try {
        const ProjectPage page = ProjectPage::fromData(value);
        QVERIFY2(!fails, "a malformed page was accepted");
        QStringList ids;
        for (const Project &item : page.items)
            ids << item.id;
        QTEST(ids, "ids");
        QTEST(page.total, "total");
    } catch (const TypeError &error) {
        QVERIFY2(fails, error.what());
    }
}

// LoadingUtil is used through static calls, so its flag and bridge outlive a single call. The
// steps build on each other, and the order of the recorded events is part of the check.
void TestModels::loadingFlag() {
    RecordingUiBridge bridge;
    LoadingUtil::setBridge(&bridge);
    QObject context;
    QVERIFY(!LoadingUtil::isShowing());
    LoadingUtil::dismissLoading(&context); // cleared: nothing to close
    LoadingUtil::showLoading(&context);
    LoadingUtil::showLoading(&context); // set: no second overlay
    QVERIFY(LoadingUtil::isShowing());
    LoadingUtil::dismissLoading(&context);
    LoadingUtil::dismissLoading(&context);
    QVERIFY(!LoadingUtil::isShowing());
    LoadingUtil::showToast(QStringLiteral("网络异常"));
    // Seven calls leave three events: the first dismiss, the second show and the last dismiss find
    // the flag already in the wanted state and reach no bridge.
    QCOMPARE(bridge.events, (QStringList{"open", "close", "toast:网络异常"}));

    // Without a bridge the flag still works and nothing is shown.
    LoadingUtil::setBridge(nullptr);
    LoadingUtil::showLoading(&context);
    QVERIFY(LoadingUtil::isShowing());
    LoadingUtil::dismissLoading(&context);
    LoadingUtil::showToast(QStringLiteral("x"));
    // The bridge still holds its three earlier events, so the show, dismiss and toast after
    // detaching did not reach it. Detaching also matters because the bridge is a local object that
    // dies with this function.
    QCOMPARE(bridge.events.size(), 3);
}

// A stored status is read by its text form, so 2 and "2" read alike; the rest is unknown.
void TestModels::downloadStatusText_data() {
    QTest::addColumn<QVariant>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << QVariant(0) << "下载中";
    QTest::newRow("1") << QVariant(qint64(1)) << "已完成";
    QTest::newRow("2") << QVariant(2) << "下载失败";
    // Same result as the number 2 above, since both have the text form "2".
    QTest::newRow("text 2") << QVariant(QStringLiteral("2")) << "下载失败";
    QTest::newRow("3") << QVariant(3) << "无法下载";
    QTest::newRow("5") << QVariant(5) << "未知状态";
    QTest::newRow("-1") << QVariant(-1) << "未知状态";
    QTest::newRow("none") << QVariant() << "未知状态";
    // The text is not trimmed, so " 1" is not taken for 1.
    QTest::newRow("padded text") << QVariant(QStringLiteral(" 1")) << "未知状态";
    // The double 2.0 has the text form "2" and so matches, while 1.5 keeps its fraction and is not
    // cut down to 1.
    QTest::newRow("integral real") << QVariant(2.0) << "下载失败";
    QTest::newRow("fraction") << QVariant(1.5) << "未知状态";
}

// Chains the two functions, from stored value to status to shown text.
void TestModels::downloadStatusText() {
    QFETCH(QVariant, status);
    QFETCH(QString, text);
    // The leading :: is needed: inside the class the plain name finds this slot, which hides the
    // free function.
    QCOMPARE(::downloadStatusText(downloadStatusFromValue(status)), text);
}

// Starts a QCoreApplication, so the tests run without a display. The moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
