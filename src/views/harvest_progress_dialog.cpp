#include "views/harvest_progress_dialog.h"

#include "core/download/report_harvester.h"
#include "widgets/dialog_shade.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int barSteps = 1000;
}

HarvestProgressDialog::HarvestProgressDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("harvestProgressDialog"));
    setWindowTitle(QStringLiteral("正在下载数据"));
    setModal(true);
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
    setProgress(0, 0);
}

void HarvestProgressDialog::setProgress(int processed, int total) {
    if (total < 1) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, barSteps);
        const double fraction = std::clamp(double(processed) / double(total), 0.0, 1.0);
        m_bar->setValue(int(fraction * barSteps));
    }
    m_text->setText(ReportHarvester::progressText(processed, total));
}

QString HarvestProgressDialog::text() const {
    return m_text->text();
}
