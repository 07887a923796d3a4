#include "widgets/snack_bar.h"

#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, const Options &options) {
    if (!anchor)
        return nullptr;
    QWidget *window = anchor->window();
    if (SnackBar *old = current(window))
        old->dismiss();
    auto *bar = new SnackBar(window, text, options);
    bar->relayout();
    bar->QWidget::show();
    return bar;
}

SnackBar *SnackBar::current(const QWidget *anchor) {
    if (!anchor)
        return nullptr;
    for (SnackBar *bar : anchor->window()->findChildren<SnackBar *>(Qt::FindDirectChildrenOnly))
        if (!bar->property("dismissed").toBool())
            return bar;
    return nullptr;
}

SnackBar::SnackBar(QWidget *window, const QString &text, const Options &options) : FloatingPanel(window) {
    setObjectName(QStringLiteral("snackBar"));
    setStyleSheet(QStringLiteral("#snackBar{background:#323232;border-radius:4px;}"
                                 "QLabel{color:white;font-size:14px;}"
                                 "QPushButton{border:none;background:transparent;font-size:14px;padding:4px 8px;}"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    m_label = new QLabel(text, this);
    m_label->setWordWrap(true);
    row->addWidget(m_label, 1);
    if (!options.actionText.isEmpty()) {
        m_action = new QPushButton(options.actionText, this);
        m_action->setObjectName(QStringLiteral("snackAction"));
        m_action->setStyleSheet(QStringLiteral("color:%1;font-weight:bold;").arg(Theme::css(Theme::accent)));
        m_action->setCursor(Qt::PointingHandCursor);
        connect(m_action, &QPushButton::clicked, this, [this, action = options.action] {
            dismiss();
            if (action)
                action();
        });
        row->addWidget(m_action);
    }
    if (options.persistent) {
        m_dismiss = new QPushButton(QStringLiteral("×"), this);
        m_dismiss->setObjectName(QStringLiteral("snackDismiss"));
        m_dismiss->setStyleSheet(QStringLiteral("color:white;font-size:18px;"));
        m_dismiss->setCursor(Qt::PointingHandCursor);
        connect(m_dismiss, &QPushButton::clicked, this, &SnackBar::dismiss);
        row->addWidget(m_dismiss);
    } else {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &SnackBar::dismiss);
        m_timer.start(options.durationMs);
    }
}

QString SnackBar::text() const { return m_label->text(); }

void SnackBar::dismiss() {
    setProperty("dismissed", true);
    hide();
    deleteLater();
}

void SnackBar::place(const QRect &windowRect) {
    const int width = qMin(640, windowRect.width() - 40);
    const int height = qMax(48, heightForWidth(width));
    setGeometry(windowRect.center().x() - width / 2, windowRect.bottom() - height - 16, width, height);
}
