#include "widgets/toast.h"

#include <QHBoxLayout>
#include <QLabel>

Toast *Toast::show(QWidget *anchor, const QString &text, int durationMs) {
    if (!anchor)
        return nullptr;
    QWidget *window = anchor->window();
    if (Toast *old = current(window)) {
        old->setProperty("dismissed", true);
        old->deleteLater();
        old->hide();
    }
    auto *toast = new Toast(window, text, durationMs);
    toast->relayout();
    toast->QWidget::show();
    return toast;
}

Toast *Toast::current(const QWidget *anchor) {
    if (!anchor)
        return nullptr;
    for (Toast *t : anchor->window()->findChildren<Toast *>(Qt::FindDirectChildrenOnly))
        if (!t->property("dismissed").toBool())
            return t;
    return nullptr;
}

Toast::Toast(QWidget *window, const QString &text, int durationMs) : FloatingPanel(window) {
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("#toast{background:rgba(0,0,0,170);border-radius:18px;}"
                                 "QLabel{color:white;font-size:14px;}"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    m_label = new QLabel(text, this);
    m_label->setAlignment(Qt::AlignCenter);
    row->addWidget(m_label);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        setProperty("dismissed", true);
        hide();
        deleteLater();
    });
    m_timer.start(durationMs);
}

QString Toast::text() const { return m_label->text(); }

void Toast::place(const QRect &windowRect) {
    const QSize size = sizeHint();
    setGeometry(windowRect.center().x() - size.width() / 2, windowRect.bottom() - size.height() - 90, size.width(),
                size.height());
}
