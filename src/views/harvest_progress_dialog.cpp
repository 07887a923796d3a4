/*
 * Shows how far a harvest has come and passes on the wish to cancel it, without closing itself.
 * The owner feeds setProgress(), which updates the bar and the text until reject() is called. From
 * then on the disabled cancel button serves as the "cancelling" state, and later progress is
 * ignored.
 */
#include "views/harvest_progress_dialog.h"

#include "core/download/report_harvester.h"
#include "widgets/dialog_shade.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The bar counts in thousandths, so it moves evenly whatever the number of reports.
constexpr int barSteps = 1000;
}

HarvestProgressDialog::HarvestProgressDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("harvestProgressDialog"));
    setWindowTitle(QStringLiteral("正在下载数据"));
    setModal(true);
    // Without a close button in the title bar, the ways out are the cancel button and Escape, and
    // both end in reject().
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setFixedWidth(420);
    Theme::setDialogStyle(this);
    DialogShade::coverWhileShown(this);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 24);
    col->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("正在下载数据"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    Theme::setTextStyle(title, 18, true);
    col->addWidget(title);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("harvestProgress"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    Theme::setProgressBarStyle(m_bar);
    col->addWidget(m_bar);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("harvestProgressText"));
    Theme::setTextStyle(m_text, 14);
    col->addWidget(m_text);

    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("harvestCancelButton"));
    m_cancel->setAccessibleName(QStringLiteral("取消"));
    m_cancel->setFixedHeight(34);
    Theme::setSecondaryButtonStyle(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &HarvestProgressDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    col->addLayout(buttons);
    setProgress(0, 0);
}

// QDialog::reject() is not called, so the dialog stays open. Disabling the button blocks a second
// click and makes setProgress() keep the text set here.
void HarvestProgressDialog::reject() {
    m_cancel->setEnabled(false);
    m_text->setText(QStringLiteral("正在取消..."));
    emit cancelRequested();
}

void HarvestProgressDialog::setProgress(int processed, int total) {
    if (!m_cancel->isEnabled())
        return; // "正在取消..." stays until the harvest has stopped
    if (total < 1) {
        // In Qt a range of 0 to 0 makes the bar a busy indicator without a value.
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, barSteps);
        // The division is done in doubles: 3 of 8 gives 0.375 and a bar value of 375. A count
        // above the total stays at 1000.
        const double fraction = std::clamp(double(processed) / double(total), 0.0, 1.0);
        m_bar->setValue(int(fraction * barSteps));
    }
    m_text->setText(ReportHarvester::progressText(processed, total));
}

QString HarvestProgressDialog::text() const {
    return m_text->text();
}
