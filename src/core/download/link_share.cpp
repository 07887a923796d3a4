/*
 * Keeps the number of parallel transfers and the speed cap valid as a pair. makeLinkShare is the
 * gate: the stored values and a run's own options pass through it before use, and a refused pair
 * gives way to the defaults as a whole. storeLinkShare writes what it is given without checking.
 */
#include "core/download/link_share.h"

#include "core/storage/preferences.h"

namespace download {

Result<LinkShare, QString> makeLinkShare(int transfers, int maxKilobytesPerSecond) {
    using Refused = Result<LinkShare, QString>;
    if (transfers < 1 || transfers > LinkShare::maxTransfers)
        return Refused::refuse(QStringLiteral("同时下载数应在 1 到 %1 之间").arg(LinkShare::maxTransfers));
    if (maxKilobytesPerSecond < 0)
        return Refused::refuse(QStringLiteral("限速不能为负数（0 表示不限速）"));
    // Below this a transfer could not keep the minimum rate that tells a live link from a dead one.
    if (maxKilobytesPerSecond > 0 && maxKilobytesPerSecond < 8 * transfers)
        return Refused::refuse(QStringLiteral("限速太低：每个同时下载至少需要 8 KB/s"));
    return LinkShare{transfers, maxKilobytesPerSecond};
}

LinkShare storedLinkShare() {
    const LinkShare defaults;
    const Result<LinkShare, QString> share =
        makeLinkShare(int(preferences::parallelTransfers().value_or(defaults.transfers)),
                      int(preferences::maxKilobytesPerSecond().value_or(defaults.maxKilobytesPerSecond)));
    return share ? share.value() : defaults;
}

void storeLinkShare(const LinkShare &share) {
    preferences::setLinkShare(share.transfers, share.maxKilobytesPerSecond);
}

LinkShare linkShareFor(const Options &options) {
    LinkShare share = storedLinkShare();
    if (options.parallelTransfers)
        share.transfers = *options.parallelTransfers;
    if (options.maxKilobytesPerSecond)
        share.maxKilobytesPerSecond = *options.maxKilobytesPerSecond;
    // Checked again because the two sources may not fit together: 6 transfers from the options
    // need a cap of at least 48 KB/s, so a stored cap of 16 is refused and the defaults are used.
    const Result<LinkShare, QString> checked = makeLinkShare(share.transfers, share.maxKilobytesPerSecond);
    return checked ? checked.value() : LinkShare{};
}

} // namespace download
