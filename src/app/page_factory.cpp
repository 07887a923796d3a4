/*
 * Keeps one replaceable factory per screen and falls back to the built-in page while a slot is
 * empty; setting an empty function brings that fallback back.
 */
#include "app/page_factory.h"

#include "views/history_download_page.h"
#include "views/report_download_page.h"

namespace PageFactory {

// A function-local static is built on first use, so setters work even during static
// initialisation.
static ReportPage &reportSlot() {
    static ReportPage factory;
    return factory;
}
static HistoryPage &historySlot() {
    static HistoryPage factory;
    return factory;
}

void setReportDownloadPage(ReportPage factory) { reportSlot() = std::move(factory); }
void setHistoryDownloadPage(HistoryPage factory) { historySlot() = std::move(factory); }

QWidget *reportDownloadPage(const ReportItem &item) {
    if (reportSlot())
        return reportSlot()(item);
    return new ReportDownloadPage(item);
}

QWidget *historyDownloadPage(qint64 essayId, const ReportItem &item) {
    if (historySlot())
        return historySlot()(essayId, item);
    return new HistoryDownloadPage(essayId, item);
}

} // namespace PageFactory
