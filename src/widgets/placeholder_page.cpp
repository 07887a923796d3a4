/*
 * Shows a heading and a short note under a top bar whose back button pops the page from its
 * Navigator.
 */
#include "widgets/placeholder_page.h"

#include "widgets/navigator.h"
#include "widgets/theme.h"
#include "widgets/top_bar.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString &heading, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("placeholderPage"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background from spreading to the child widgets.
    setStyleSheet(QStringLiteral("#placeholderPage{background:%1;}").arg(Theme::css(Theme::pageBackground)));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    TopBar::Options options;
    options.entry = TopBar::Entry::Back;
    auto *bar = new TopBar(options, this);
    // The navigator is looked up at the click, so the page need not be inside one when
    // constructed; without one the click does nothing.
    connect(bar, &TopBar::backClicked, this, [this] {
        if (Navigator *nav = Navigator::of(this))
            nav->pop(this, QStringLiteral("refresh"));
    });
    col->addWidget(bar);
    auto *title = new QLabel(heading, this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size:20px;font-weight:bold;"));
    auto *note = new QLabel(QStringLiteral("该页面即将推出"), this);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("font-size:16px;color:%1;").arg(Theme::css(Theme::grey)));
    // The stretches of 1 and 2 put a third of the spare height above the text.
    col->addStretch(1);
    col->addWidget(title);
    col->addWidget(note);
    col->addStretch(2);
}
