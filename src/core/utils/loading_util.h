#pragma once

#include <QObject>
#include <QString>
#include <functional>

// What the core needs from the user interface: the loading overlay and the toast. The
// application installs its implementation at start-up; without one (tests, the console
// client) both are silent.
class UiBridge {
public:
    virtual ~UiBridge() = default;
    virtual void openLoadingOverlay(QObject *context) = 0;
    virtual void closeLoadingOverlay(QObject *context) = 0;
    virtual void showToast(const QString &text) = 0;
};

// One application-wide flag: overlapping requests share one overlay, and the first of them
// to finish closes it.
class LoadingUtil {
public:
    static void setBridge(UiBridge *bridge);
    static UiBridge *bridge();
    static void showLoading(QObject *context);
    static void dismissLoading(QObject *context);
    static bool isShowing();

    // The requests the overlay covers, each with how to cancel it: "取消" on the overlay
    // (cancelCovered) cancels every one. A request registers while it runs (Cover).
    class Cover {
    public:
        explicit Cover(std::function<void()> cancel);
        ~Cover();
        Cover(const Cover &) = delete;
        Cover &operator=(const Cover &) = delete;

    private:
        quint64 m_id;
    };
    static void cancelCovered();
    // Shows a toast if a bridge is installed; a toast that cannot be shown is ignored.
    static void showToast(const QString &text);
};
