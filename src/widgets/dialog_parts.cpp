#include "widgets/dialog_parts.h"

#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace dialogparts {

QLabel *refusalLabel(QWidget *dialog) {
    auto *label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("refusalLabel"));
    label->setWordWrap(true);
    Theme::setTextStyle(label, 13, false, Theme::signOut);
    label->hide();
    return label;
}

QHBoxLayout *cancelOkRow(QWidget *dialog, QPushButton **cancel, QPushButton **ok) {
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    *cancel = new QPushButton(QStringLiteral("取消"), dialog);
    (*cancel)->setObjectName(QStringLiteral("cancelButton"));
    (*cancel)->setAccessibleName(QStringLiteral("取消"));
    Theme::setPlainButtonStyle(*cancel);
    *ok = new QPushButton(QStringLiteral("确定"), dialog);
    (*ok)->setObjectName(QStringLiteral("okButton"));
    (*ok)->setAccessibleName(QStringLiteral("确定"));
    Theme::setPrimaryButtonStyle(*ok, 14, 4, QStringLiteral("7px 16px"));
    for (QPushButton *b : {*cancel, *ok}) {
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
    }
    (*ok)->setDefault(true);
    return row;
}

} // namespace dialogparts
