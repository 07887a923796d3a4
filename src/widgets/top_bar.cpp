#include "widgets/top_bar.h"

#include "widgets/timer_utils.h"
#include "widgets/clock_label.h"
#include "widgets/navigator.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

TopBar::TopBar(const Options &options, QWidget *parent) : QWidget(parent), m_options(options) {
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(options.height);
    Theme::setTopBarStyle(this, options.background);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("headerPicture"));
    picture->setPixmap(Theme::picture(Theme::headerPicture, 32));
    row->addWidget(picture);
    if (!options.title.isEmpty()) {
        auto *title = new QLabel(options.title, this);
        title->setObjectName(QStringLiteral("topBarTitle"));
        Theme::setTextStyle(title, 20, true);
        row->addWidget(title);
    }
    row->addStretch(1);

    if (options.greeting) {
        auto *person = new QLabel(this);
        person->setPixmap(Theme::picture(Theme::iconPerson, 24));
        row->addWidget(person);
        m_greeting = new QLabel(this);
        m_greeting->setObjectName(QStringLiteral("greetingLine"));
        Theme::setTextStyle(m_greeting, 16);
        row->addWidget(m_greeting);
        row->addSpacing(16);
    }

    if (options.entry != Entry::None) {
        const bool signOut = options.entry == Entry::SignOut;
        m_entry = new QPushButton(signOut ? QStringLiteral("退出") : QStringLiteral("返回"), this);
        m_entry->setObjectName(signOut ? QStringLiteral("signOutEntry") : QStringLiteral("backEntry"));
        const QString icon =
            signOut ? Theme::iconBack : (options.backIcon.isEmpty() ? Theme::iconYBack : options.backIcon);
        m_entry->setIcon(QIcon(Theme::picture(icon, 20)));
        m_entry->setIconSize(QSize(20, 20));
        m_entry->setCursor(Qt::PointingHandCursor);
        m_entry->setFlat(true);
        Theme::setTopBarEntryStyle(m_entry, signOut ? Theme::signOut : Theme::accent);
        connect(m_entry, &QPushButton::clicked, this,
                signOut ? &TopBar::signOutClicked : &TopBar::backClicked);
        row->addWidget(m_entry);
        row->addSpacing(16);
    }

    m_clock = new ClockLabel(this);
    row->addWidget(m_clock);

    refreshGreeting();
    connect(m_clock, &ClockLabel::ticked, this, &TopBar::refreshGreeting);
}

void TopBar::refreshGreeting() {
    if (m_greeting)
        m_greeting->setText(m_options.userName + QLatin1Char(' ') + TimerUtils::getGreeting());
}

TopBar *TopBar::withBackEntry(QWidget *screen, const QString &userName) {
    Options options;
    options.greeting = true;
    options.userName = userName;
    options.entry = Entry::Back;
    options.backIcon = Theme::iconYBack;
    auto *bar = new TopBar(options, screen);
    connect(bar, &TopBar::backClicked, screen, [screen] {
        if (Navigator *nav = Navigator::of(screen))
            nav->pop(screen, QStringLiteral("refresh"));
    });
    return bar;
}
