#pragma once

#include "models/report_item.h"

#include <QWidget>
#include <functional>

// The two screens the home screen opens with arguments (they have no route names). Set by
// whoever provides the screens; until then a placeholder page is shown.
namespace PageFactory {

using ReportPage = std::function<QWidget *(const ReportItem &item)>;
using HistoryPage = std::function<QWidget *(qint64 essayId, const ReportItem &item)>;

void setReportDownloadPage(ReportPage factory);
void setHistoryDownloadPage(HistoryPage factory);

// The scope selection screen for item.
QWidget *reportDownloadPage(const ReportItem &item);
// The history screen for the project (numeric id) and item.
QWidget *historyDownloadPage(qint64 essayId, const ReportItem &item);

} // namespace PageFactory
