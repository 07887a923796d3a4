#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// How far a report's download has come: the `status` column of download_list. A stored value
// outside the four known ones is kept as it is and reads as "未知状态".
enum class DownloadStatus : int {
    Downloading = 0, // also "waiting for the pending run"
    Completed = 1,
    Failed = 2,
    Unavailable = 3, // the report has no PDF
};

// 下载中, 已完成, 下载失败, 无法下载; 未知状态 for any other value.
QString downloadStatusText(DownloadStatus status);

// A stored status value, looked up by its text form so 2 and "2" read alike; NULL, fractions
// and other texts give a value outside the known ones.
DownloadStatus downloadStatusFromValue(const QVariant &value);

// The filter value of a status code, kept absent.
inline std::optional<DownloadStatus> downloadStatusFilter(std::optional<int> code) {
    return code ? std::optional<DownloadStatus>(static_cast<DownloadStatus>(*code)) : std::nullopt;
}

// One row of download_list: one student report of a project and where its PDF goes. Columns
// whose NULL means something else than "" are optional.
struct DownloadRecord {
    qint64 id = 0;
    QString studentNo;    // student_id
    qint64 projectId = 0; // essay_id
    qint64 userId = 0;    // userid
    QString title;        // the project's title
    DownloadStatus status = DownloadStatus::Downloading;
    QString studentName;               // student_name
    QString className;                 // className
    std::optional<QString> subject;    // absent: the project's subject applies
    std::optional<QString> schoolName; // school_name; absent when the service sent none
    std::optional<QString> data;       // not written by this application
    QString json;                      // the PDF file object as JSON text; "" without one
    QString folder;                    // local_filepath
    std::optional<QString> errorMsg;   // error_msg
    QString fileName;                  // download_path
    QString createdAt;                 // datetime, "yyyy-MM-dd HH:mm:ss" local time

    bool operator==(const DownloadRecord &) const = default;
};
