#pragma once

#include "core/utils/loading_util.h"
#include "widgets/floating_panel.h"

#include <QPointer>

class QPushButton;
class Spinner;

// The application's modal loading overlay: dims the whole window, shows a spinner in the
// centre, and swallows every mouse and key input of that window until it is closed. Clicking
// on it does not close it. A wait that goes on gets a way out: after cancelDelayMs a "取消"
// button (and Esc) cancels the requests it covers (LoadingUtil::cancelCovered).
class LoadingOverlay : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int cancelDelayMs = 3000;

    static LoadingOverlay *open(QWidget *anchor);
    // The overlay shown in anchor's window (any window when anchor is null), or nullptr.
    static LoadingOverlay *current(const QWidget *anchor = nullptr);
    void close();
    ~LoadingOverlay() override;
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void place(const QRect &windowRect) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit LoadingOverlay(QWidget *window);
    void cancel();
    Spinner *m_spinner;
    QPushButton *m_cancel;
    QPointer<QWidget> m_previousFocus;
};

// What the core's LoadingUtil drives: the overlay over the window of the request's context
// (or the main window) and the toast near the bottom of the active window.
class WidgetUiBridge : public UiBridge {
public:
    explicit WidgetUiBridge(QWidget *mainWindow);
    void openLoadingOverlay(QObject *context) override;
    void closeLoadingOverlay(QObject *context) override;
    void showToast(const QString &text) override;

private:
    QWidget *windowFor(QObject *context) const;
    QPointer<QWidget> m_mainWindow;
    QPointer<LoadingOverlay> m_overlay;
};
