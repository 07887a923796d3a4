#pragma once

#include "widgets/floating_panel.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

class QLabel;
class QPushButton;

// The message bar at the bottom of a window, in a strip of its own below the screen. One per
// window: a new one replaces the old; a new screen dismisses it.
class SnackBar : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 4000;
    // Tests shorten the default duration of bars shown afterwards; 0 restores it.
    static void setDefaultDurationForTesting(int milliseconds);

    struct Options {
        int durationMs = 0;           // 0: the default duration
        QString actionText;           // an action button when not empty
        std::function<void()> action; // run on the action button; the bar then closes
        QString secondActionText;     // a second action button beside the first when not empty
        std::function<void()> secondAction;
        bool persistent = false;      // stays until its action or the dismiss "×"
        QStringList wholeWords;       // never broken across lines (students' names)
    };
    // Shows text at the bottom of anchor's window.
    static SnackBar *show(QWidget *anchor, const QString &text, const Options &options);
    static SnackBar *show(QWidget *anchor, const QString &text) { return show(anchor, text, Options()); }
    // The bar shown in anchor's window, or nullptr.
    static SnackBar *current(const QWidget *anchor);

    // The text as given (without the joiners that keep words whole).
    QString text() const;
    // text with a word joiner (U+2060) between the characters of each of words, so the line
    // breaking keeps them whole: Chinese text may otherwise break between any two characters.
    static QString keepWhole(QString text, const QStringList &words);
    static constexpr QChar wordJoiner{0x2060};
    // How long the bar stays; 0 when it stays until closed.
    int durationMs() const { return m_timer.isActive() ? m_timer.interval() : 0; }
    QPushButton *actionButton() const { return m_action; }
    QPushButton *secondActionButton() const { return m_secondAction; }
    QPushButton *dismissButton() const { return m_dismiss; }

protected:
    bool docksAtBottom() const override { return true; }
    bool belongsToScreen() const override { return true; }
    QSize dockedSize(int windowWidth) const override;

private:
    SnackBar(QWidget *window, const QString &text, const Options &options);
    QLabel *m_label = nullptr;
    QPushButton *m_action = nullptr;
    QPushButton *m_secondAction = nullptr;
    QPushButton *m_dismiss = nullptr;
    QTimer m_timer;
};
