#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// The "postInfo" of a project. Nothing reads these values; they are checked so that a
// malformed project is refused like the rest of the page.
struct PostInfo {
    QJsonValue classPost;
    QJsonValue studentNoPost;
    QJsonValue studentNamePost;
    QJsonValue writingOnePost;
    QJsonValue writingTwoPost;
    QJsonValue writingThreePost;
    // Throws TypeError when "writingOnePost" is present, not null and not a list.
    static PostInfo fromJson(const QJsonObject &json);
};

// One essay project of the project list. Handed from screen to screen, never changed.
struct Project {
    QString id;
    QString title;
    QString subject;
    QString score;
    QString scanCount;
    QString createdTime;

    // Throws TypeError when the project fails the checks of the list (a title that is not a
    // text, an isPost that is not a boolean, a postInfo that is not an object, ...).
    static Project fromJson(const QJsonObject &json);
    // The id as a decimal integer; 0 when it does not parse.
    qint64 numericId() const;
    // The part of createdTime before its first blank.
    QString createdDate() const;
};

// Subject code to subject name: "3" 英语, "1" 语文, anything else "".
QString subjectText(const QString &code);

// One page of the project list: throws TypeError when "list" is not an array, "total" not an
// integer or any project fails Project::fromJson.
struct ProjectPage {
    QList<Project> items;
    qint64 total = 0;
    static ProjectPage fromData(const QJsonValue &data);
};
