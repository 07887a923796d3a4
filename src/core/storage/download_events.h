#pragma once

#include <QObject>

// Tells screens that download records changed on disk, so they reload what they show
// instead of waiting for their periodic reload. Every record write (the harvest's inserts,
// the download run's status and reason updates, a re-download) passes the database's write
// queue, which announces each landed write here. Listeners coalesce: a run writes many
// records a second.
class DownloadEvents : public QObject {
    Q_OBJECT
public:
    static DownloadEvents &instance();

    void announceRecordsChanged() { emit recordsChanged(); }
    // A download run of a project ended; completed and failed count its records at the end.
    void announceRunEnded(qint64 projectId) { emit runEnded(projectId); }
    // The history file was found damaged and moved aside; DownloadDatabase::takeRecoveryNote
    // says where. The records shown are gone from the fresh file, so screens reload too.
    void announceHistoryRecovered() {
        emit historyRecovered();
        emit recordsChanged();
    }

signals:
    void recordsChanged();
    void runEnded(qint64 projectId);
    void historyRecovered();

private:
    DownloadEvents() = default;
};
