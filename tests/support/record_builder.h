#pragma once

// Download records for tests, field by field:
//
//   const DownloadRecord r = testsupport::RecordBuilder(101)
//                                .project(5, QStringLiteral("期中作文"))
//                                .user(1203)
//                                .status(DownloadStatus::Failed)
//                                .student(QStringLiteral("张三"))
//                                .savedAs(QStringLiteral("/srv/一中"), QStringLiteral("a.pdf"));
//
// What a test does not set keeps DownloadRecord's own default (empty texts, status 0, absent
// optional columns): a test states every column its assertions depend on, and nothing is
// filled in behind its back.

#include "core/storage/download_database.h"
#include "models/download_record.h"
#include "task_runner.h"

#include <QString>
#include <optional>

namespace testsupport {

class RecordBuilder {
public:
    explicit RecordBuilder(qint64 id) { m_record.id = id; }

    RecordBuilder &studentNo(const QString &number) {
        m_record.studentNo = number;
        return *this;
    }
    // The project's id and, when given, its title.
    RecordBuilder &project(qint64 projectId, const std::optional<QString> &title = std::nullopt) {
        m_record.projectId = projectId;
        if (title)
            m_record.title = *title;
        return *this;
    }
    RecordBuilder &title(const QString &projectTitle) {
        m_record.title = projectTitle;
        return *this;
    }
    RecordBuilder &user(qint64 userId) {
        m_record.userId = userId;
        return *this;
    }
    RecordBuilder &status(DownloadStatus value) {
        m_record.status = value;
        return *this;
    }
    // A stored status code, also one outside the four known ones.
    RecordBuilder &status(int code) {
        m_record.status = static_cast<DownloadStatus>(code);
        return *this;
    }
    RecordBuilder &student(const QString &name) {
        m_record.studentName = name;
        return *this;
    }
    RecordBuilder &inClass(const QString &className) {
        m_record.className = className;
        return *this;
    }
    RecordBuilder &subject(const std::optional<QString> &value) {
        m_record.subject = value;
        return *this;
    }
    RecordBuilder &school(const std::optional<QString> &name) {
        m_record.schoolName = name;
        return *this;
    }
    RecordBuilder &data(const std::optional<QString> &value) {
        m_record.data = value;
        return *this;
    }
    // The PDF file object as stored (JSON text).
    RecordBuilder &pdf(const QString &json) {
        m_record.json = json;
        return *this;
    }
    // Where the PDF goes: local_filepath and download_path.
    RecordBuilder &savedAs(const QString &folder, const QString &fileName) {
        m_record.folder = folder;
        m_record.fileName = fileName;
        return *this;
    }
    RecordBuilder &error(const std::optional<QString> &message) {
        m_record.errorMsg = message;
        return *this;
    }
    RecordBuilder &createdAt(const QString &datetime) {
        m_record.createdAt = datetime;
        return *this;
    }

    DownloadRecord build() const { return m_record; }
    operator DownloadRecord() const { return m_record; }

    // Written through the real write queue; the error's text, empty when it landed.
    QString insert() const {
        return runTask(DownloadDatabase::instance().insertOrReplaceRecord(m_record)).error;
    }

private:
    DownloadRecord m_record;
};

} // namespace testsupport
