#include "widgets/toast.h"

#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>

Toast *Toast::show(QWidget *anchor, const QString &text, int durationMs) {
    if (!anchor)
        return nullptr;
    auto *toast = new Toast(anchor->window(), text, durationMs);
    toast->showInsteadOfOthers();
    return toast;
}

Toast *Toast::current(const QWidget *anchor) {
    return shownIn<Toast>(anchor);
}

Toast::Toast(QWidget *window, const QString &text, int durationMs) : FloatingPanel(window) {
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::setToastStyle(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    m_label = new QLabel(text, this);
    m_label->setAlignment(Qt::AlignCenter);
    setAccessibleName(QStringLiteral("提示"));
    setAccessibleDescription(text);
    row->addWidget(m_label);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Toast::dismiss);
    m_timer.start(durationMs);
}

QString Toast::text() const {
    return m_label->text();
}
