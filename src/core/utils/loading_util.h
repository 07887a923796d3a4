#pragma once

#include <QObject>
#include <QString>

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
    // Shows a toast if a bridge is installed; a toast that cannot be shown is ignored.
    static void showToast(const QString &text);
};
