/*
 * Translates download status codes between their stored form, the enum and the text shown. The
 * enum has int as its fixed type, so it can carry codes without a named value; downloadStatusText
 * catches those after its switch.
 */
#include "models/download_record.h"

#include <cmath>
#include <limits>

QString downloadStatusText(DownloadStatus status) {
    switch (status) {
    case DownloadStatus::Downloading:
        return QStringLiteral("下载中");
    case DownloadStatus::Completed:
        return QStringLiteral("已完成");
    case DownloadStatus::Failed:
        return QStringLiteral("下载失败");
    case DownloadStatus::Unavailable:
        return QStringLiteral("无法下载");
    }
    return QStringLiteral("未知状态");
}

DownloadStatus downloadStatusFromValue(const QVariant &value) {
    constexpr auto unknown = static_cast<DownloadStatus>(-1);
    if (!value.isValid() || value.isNull())
        return unknown;
    std::optional<qint64> code;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double number = value.toDouble();
        // The bound keeps the cast to qint64 defined. 2.0 reads as 2, while 2.5 stays without a
        // code.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            code = static_cast<qint64>(number);
    } else {
        // The text form decides, written exactly as the number would be (" 1" is no status).
        const QString text = value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray())
                                                                     : value.toString();
        bool ok = false;
        const qint64 parsed = text.toLongLong(&ok);
        // toLongLong also accepts forms such as "+2" or "02"; writing the number back and
        // comparing rules them out.
        if (ok && text == QString::number(parsed))
            code = parsed;
    }
    // Checked before narrowing to int, so that a huge code cannot wrap round to a known status. A
    // 7 passes and stays 7.
    if (!code || *code < std::numeric_limits<int>::min() || *code > std::numeric_limits<int>::max())
        return unknown;
    return static_cast<DownloadStatus>(*code);
}
