#pragma once

#include "core/download/transfer/download_failure.h"
#include "core/download/transfer/durable_file.h"

#include <QList>
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Makes finished bodies durable files under their final names, many at a time, behind the
// transfers: each group is whatever was handed in since the previous group began. For a group
// it flushes every file's data (in parallel), gives each file its name, flushes each touched
// folder once, and only then reports the group: a record marked completed after that report
// has its file on the device, whatever happens to the process or the power.
class GroupCommitter {
public:
    struct Outcome {
        quint64 token = 0;
        std::optional<DownloadFailure> failure;
    };
    using GroupHandler = std::function<void(QList<Outcome>)>;

    // handler runs on context's thread, once per group; context must outlive this object.
    GroupCommitter(QObject *context, GroupHandler handler);
    // Waits for the group under way; bodies not yet taken up are discarded unreported.
    ~GroupCommitter();
    GroupCommitter(const GroupCommitter &) = delete;
    GroupCommitter &operator=(const GroupCommitter &) = delete;

    void commit(quint64 token, std::shared_ptr<durable::PendingFile> body);

private:
    struct Item {
        quint64 token;
        std::shared_ptr<durable::PendingFile> body;
    };
    void loop();
    static QList<Outcome> commitGroup(std::vector<Item> group);

    QObject *m_context;
    GroupHandler m_handler;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};
