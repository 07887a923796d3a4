#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <memory>

class DesktopNotice;

// "下载完成：<title>，已完成 N 个，失败 M 个" on the desktop when a project's background run
// ends while the window is not in front (or minimised); a click brings the window forward.
// A run that hands over to another run of the same project (a re-download's retry, then its
// pending records) says it once, at the last one's end.
class RunEndNotifier : public QObject {
    Q_OBJECT
public:
    // Runs ending within this long of each other share one notice.
    static constexpr int settleMs = 1000;

    RunEndNotifier(QWidget *window, std::unique_ptr<DesktopNotice> notice);
    ~RunEndNotifier() override;

    // kept: completed files the teacher had changed, kept as they were.
    static QString noticeText(const QString &title, qint64 completed, qint64 failed, qint64 kept = 0);

private:
    void noticeEnded();
    QCoro::Task<> notify(qint64 userId, qint64 projectId);
    void bringWindowForward();

    QPointer<QWidget> m_window;
    std::unique_ptr<DesktopNotice> m_notice;
    QSet<qint64> m_ended;
    QTimer m_settle;
};
