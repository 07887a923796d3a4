/*
 * Builds the common pieces of a settings dialog. settingsColumn() prepares the dialog and installs
 * its layout; refusalLabel() and cancelOkRow() return pieces that the caller has to add to that
 * column, where the order of adding decides the place.
 */
#include "widgets/dialog_parts.h"

#include "widgets/dialog_shade.h"
#include "widgets/theme.h"

#include <QDialog>
#include <QVBoxLayout>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace dialogparts {

QVBoxLayout *settingsColumn(QDialog *dialog, const QString &title) {
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(520);
    Theme::setDialogStyle(dialog);
    DialogShade::coverWhileShown(dialog);
    // A layout constructed with the dialog becomes its layout, and a widget holds just one, so
    // this is called once for a dialog.
    auto *col = new QVBoxLayout(dialog);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(14);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    Theme::setTextStyle(heading, 18, true);
    col->addWidget(heading);
    return col;
}

QLabel *refusalLabel(QWidget *dialog) {
    auto *label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("refusalLabel"));
    label->setWordWrap(true);
    Theme::setTextStyle(label, 13, false, Theme::signOut);
    // An explicit hide() is needed: otherwise the label would appear together with the dialog.
    label->hide();
    return label;
}

// Writes through both pointers, so neither may be null. The caller connects the buttons' clicks.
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
