/*
 * Builds a message bar inside a window and closes it after a time, on its action or on its dismiss
 * button. show() finds the anchor's top-level window, constructs the bar and lets it take the
 * place of the others. The label holds the text with joiners inserted by keepWhole(), while text()
 * takes them out again. Placing the bar is left to FloatingPanel, which gets the wanted size from
 * dockedSize().
 */
#include "widgets/snack_bar.h"

#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
// 0 means SnackBar::defaultDurationMs applies. It is read when a bar is built, so bars already on
// show keep their time.
int g_defaultDurationMs = 0;
}

void SnackBar::setDefaultDurationForTesting(int milliseconds) {
    g_defaultDurationMs = milliseconds;
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, const Options &options) {
    // Without an anchor there is no window to show in: no bar is made, and callers must expect
    // nullptr.
    if (!anchor)
        return nullptr;
    auto *bar = new SnackBar(anchor->window(), text, options);
    bar->showInsteadOfOthers();
    return bar;
}

SnackBar *SnackBar::current(const QWidget *anchor) {
    return shownIn<SnackBar>(anchor);
}

SnackBar::SnackBar(QWidget *window, const QString &text, const Options &options) : FloatingPanel(window) {
    setObjectName(QStringLiteral("snackBar"));
    Theme::setSnackBarStyle(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    m_label = new QLabel(keepWhole(text, options.wholeWords), this);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse); // paths can be copied
    setAccessibleName(QStringLiteral("消息"));
    setAccessibleDescription(text);
    m_label->setAccessibleName(text);
    row->addWidget(m_label, 1);
    const auto addAction = [&](const QString &actionText, const std::function<void()> &action,
                               const QString &objectName) -> QPushButton * {
        if (actionText.isEmpty())
            return nullptr;
        auto *button = new QPushButton(actionText, this);
        button->setObjectName(objectName);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(actionText);
        // The bar is dismissed before the action runs. The action is captured by value because
        // options need not outlive the constructor.
        connect(button, &QPushButton::clicked, this, [this, action] {
            dismiss();
            if (action)
                action();
        });
        row->addWidget(button);
        return button;
    };
    m_action = addAction(options.actionText, options.action, QStringLiteral("snackAction"));
    m_secondAction =
        addAction(options.secondActionText, options.secondAction, QStringLiteral("snackSecondAction"));
    if (options.persistent) {
        m_dismiss = new QPushButton(QStringLiteral("×"), this);
        m_dismiss->setObjectName(QStringLiteral("snackDismiss"));
        m_dismiss->setCursor(Qt::PointingHandCursor);
        m_dismiss->setAccessibleName(QStringLiteral("关闭消息"));
        m_dismiss->setToolTip(QStringLiteral("关闭"));
        connect(m_dismiss, &QPushButton::clicked, this, &SnackBar::dismiss);
        row->addWidget(m_dismiss);
    } else {
        // Only this branch starts the timer, so durationMs() reports 0 for a persistent bar.
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &SnackBar::dismiss);
        // The bar's own duration wins, then the test value, then the constant. With durationMs 0
        // and a test value of 50 the bar stays 50 ms; with both at 0 it stays 4000 ms.
        if (options.durationMs > 0)
            m_timer.start(options.durationMs);
        else
            m_timer.start(g_defaultDurationMs > 0 ? g_defaultDurationMs : defaultDurationMs);
    }
}

QString SnackBar::text() const {
    return QString(m_label->text()).remove(wordJoiner);
}

QString SnackBar::keepWhole(QString text, const QStringList &words) {
    for (const QString &word : words) {
        // A word of fewer than two code units has no inside to join.
        if (word.size() < 2)
            continue;
        QString joined;
        for (qsizetype i = 0; i < word.size(); ++i) {
            // A character outside the basic plane takes two code units, and a joiner between them
            // would destroy it. Otherwise a joiner precedes every unit but the first: "ABC"
            // becomes five units, with two joiners.
            if (i > 0 && !word.at(i).isLowSurrogate())
                joined += wordJoiner;
            joined += word.at(i);
        }
        text.replace(word, joined);
    }
    return text;
}

QSize SnackBar::dockedSize(int windowWidth) const {
    // Leaves 40 pixels of the window free and stops at 640: a window of 600 gives 560, one of 1000
    // gives 640. The height follows the text wrapped at that width.
    const int width = qMin(640, windowWidth - 40);
    return {width, qMax(48, heightForWidth(width))};
}
