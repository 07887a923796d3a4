#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class ClockLabel;
class QLabel;
class QPushButton;

// The bar at the top of a screen: header picture (and optional title) at the left; at the
// right an optional greeting line, an optional sign-out or back entry, then the clock line.
class TopBar : public QWidget {
    Q_OBJECT
public:
    enum class Entry { None, SignOut, Back };
    struct Options {
        QString title;         // shown after the picture when not empty (login: "Lexoria")
        bool greeting = false; // person icon + userName + " " + TimerUtils::getGreeting()
        QString userName;
        Entry entry = Entry::None; // SignOut: icon_back.png + "退出" in the sign-out colour
        QString backIcon;          // Back: this icon (default icon_y_back.png) + "返回"
        int height = 60;
        QColor background = Qt::white;
    };
    explicit TopBar(const Options &options, QWidget *parent = nullptr);
    // The bar of a screen opened over the home screen: greeting, "返回" closing the screen
    // with the result "refresh", clock.
    static TopBar *withBackEntry(QWidget *screen, const QString &userName);

    ClockLabel *clock() const { return m_clock; }
    QLabel *greetingLabel() const { return m_greeting; } // nullptr without a greeting
    QPushButton *entryButton() const { return m_entry; } // nullptr without an entry
    // Renews the greeting (the clock's tick does it every second).
    void refreshGreeting();

signals:
    void signOutClicked();
    void backClicked();

private:
    Options m_options;
    ClockLabel *m_clock = nullptr;
    QLabel *m_greeting = nullptr;
    QPushButton *m_entry = nullptr;
};
