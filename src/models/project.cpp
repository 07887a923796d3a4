/*
 * Builds projects and pages of projects from the service's JSON. ProjectPage::fromData checks the
 * page and hands each list element to Project::fromJson, which in turn passes postInfo to
 * PostInfo::fromJson. Loosely typed members become text through textForm, and strictly typed ones
 * throw TypeError when their shape is wrong. One bad project therefore rejects the whole page.
 */
#include "models/project.h"

#include "core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <cmath>
#include <limits>

namespace {

bool absentOrNull(const QJsonValue &value) {
    return value.isUndefined() || value.isNull();
}

TypeError wrongType(const QString &key, const char *expected) {
    return TypeError(QStringLiteral("project member \"%1\" is not %2").arg(key, QLatin1String(expected)));
}

// The text form of a JSON value: texts as they are, numbers as their decimal digits (12.0
// reads "12"), booleans as "true"/"false", lists and objects as compact JSON.
QString textForm(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Below 2^53 a double holds every whole number exactly, so the cast loses no digits.
        // Larger and fractional values take the shortest text that reads back as the same double,
        // so 0.1 stays "0.1".
        if (std::trunc(d) == d && std::fabs(d) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // Null and absent members end here as an empty string, so textOf never fails on a missing key.
    return {};
}

QString textOf(const QJsonObject &json, const QString &key) {
    return textForm(json.value(key));
}

// A list member: absent or null gives an empty list; anything else but a list is refused.
QJsonArray listOf(const QJsonObject &json, const QString &key) {
    const QJsonValue value = json.value(key);
    if (absentOrNull(value))
        return {};
    if (!value.isArray())
        throw wrongType(key, "a list");
    return value.toArray();
}

} // namespace

// The members are kept as raw JSON values. Only writingOnePost has its type checked; the others
// may hold anything.
PostInfo PostInfo::fromJson(const QJsonObject &json) {
    PostInfo info;
    info.classPost = json.value(QLatin1String("classPost"));
    info.studentNoPost = json.value(QLatin1String("studentNoPost"));
    info.studentNamePost = json.value(QLatin1String("studentNamePost"));
    info.writingOnePost = json.value(QLatin1String("writingOnePost"));
    info.writingTwoPost = json.value(QLatin1String("writingTwoPost"));
    info.writingThreePost = json.value(QLatin1String("writingThreePost"));
    if (!absentOrNull(info.writingOnePost) && !info.writingOnePost.isArray())
        throw wrongType(QStringLiteral("postInfo.writingOnePost"), "a list");
    return info;
}

Project Project::fromJson(const QJsonObject &json) {
    Project item;
    // An id sent as 12 or as "12" ends up as the same text; numericId() turns it back into a
    // number.
    item.id = textOf(json, QStringLiteral("id"));
    const QJsonValue title = json.value(QLatin1String("title"));
    if (title.isString())
        item.title = title.toString();
    else if (!absentOrNull(title))
        throw wrongType(QStringLiteral("title"), "a text");
    item.subject = textOf(json, QStringLiteral("subject"));
    item.score = textOf(json, QStringLiteral("score"));
    item.scanCount = textOf(json, QStringLiteral("scanCount"));
    item.createdTime = textOf(json, QStringLiteral("createdTime"));

    // The members below are not kept; only their shape is checked. "classIds" and the text
    // members accept any element, since every value has a text form.
    listOf(json, QStringLiteral("classIds"));
    // Stricter than the two lists around it: the first element that is not a text, null included,
    // throws.
    for (const QJsonValue &path : listOf(json, QStringLiteral("titleImageFilePaths"))) {
        if (!path.isString())
            throw wrongType(QStringLiteral("titleImageFilePaths"), "a list of texts");
    }
    listOf(json, QStringLiteral("essayImageFilePaths"));

    const QJsonValue isPost = json.value(QLatin1String("isPost"));
    if (!isPost.isBool() && !absentOrNull(isPost))
        throw wrongType(QStringLiteral("isPost"), "a boolean");

    const QJsonValue postInfo = json.value(QLatin1String("postInfo"));
    // Called only for the exception it may throw; the parsed result is dropped.
    if (postInfo.isObject())
        PostInfo::fromJson(postInfo.toObject());
    else if (!absentOrNull(postInfo))
        throw wrongType(QStringLiteral("postInfo"), "an object");
    return item;
}

qint64 Project::numericId() const {
    // An id that is empty, not a whole decimal number or too large for qint64 gives 0. An id of
    // "0" gives 0 as well, so the result alone does not tell them apart.
    bool ok = false;
    const qint64 value = id.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QString Project::createdDate() const {
    // Keeps what stands before the first blank: "2025-06-01 08:30:00" gives "2025-06-01". A text
    // without a blank comes back whole.
    const qsizetype blank = createdTime.indexOf(QLatin1Char(' '));
    return blank < 0 ? createdTime : createdTime.left(blank);
}

QString subjectText(const QString &code) {
    if (code == QLatin1String("3"))
        return QStringLiteral("英语");
    if (code == QLatin1String("1"))
        return QStringLiteral("语文");
    // Any other code, the empty one included, has no name here, and the caller receives an empty
    // string.
    return {};
}

ProjectPage ProjectPage::fromData(const QJsonValue &data) {
    if (!data.isObject())
        throw TypeError(QStringLiteral("the project page is not an object"));
    const QJsonObject object = data.toObject();

    ProjectPage page;
    const QJsonValue total = object.value(QLatin1String("total"));
    if (total.isDouble()) {
        const double d = total.toDouble();
        // Half the qint64 range is the limit because the maximum itself is not exact as a double;
        // within it the cast below is always defined.
        if (std::trunc(d) != d || std::fabs(d) > static_cast<double>(std::numeric_limits<qint64>::max() / 2))
            throw TypeError(QStringLiteral("\"total\" of the project page is not an integer"));
        page.total = static_cast<qint64>(d);
    } else if (!absentOrNull(total)) {
        throw TypeError(QStringLiteral("\"total\" of the project page is not an integer"));
    }

    const QJsonValue list = object.value(QLatin1String("list"));
    // An absent or null list passes, and toArray() then yields an empty array, so the page has no
    // items. total is not compared with the number of items.
    if (!list.isArray() && !absentOrNull(list))
        throw TypeError(QStringLiteral("\"list\" of the project page is not a list"));
    for (const QJsonValue &project : list.toArray()) {
        if (!project.isObject())
            throw TypeError(QStringLiteral("a project of the list is not an object"));
        page.items.append(Project::fromJson(project.toObject()));
    }
    return page;
}
