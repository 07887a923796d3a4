/*
 * Counts tokens in bytes: under a cap, take() credits the time since its previous call, even when
 * it then refuses, and waitMs() works from that balance without refilling it.
 */
#include "core/download/transfer/rate_bucket.h"

#include <algorithm>

namespace transfer {

void RateBucket::refill(qint64 nowMs) {
    if (!m_lastMs) {
        // The first chunk starts with an eighth of a second's worth.
        m_lastMs = nowMs;
        m_tokens = double(m_bytesPerSecond) / 8;
        return;
    }
    const qint64 ms = std::max<qint64>(0, nowMs - *m_lastMs);
    m_lastMs = nowMs;
    m_tokens = std::min(m_tokens + double(m_bytesPerSecond) * double(ms) / 1000.0, burst());
}

bool RateBucket::take(qint64 length, qint64 nowMs) {
    if (m_bytesPerSecond <= 0)
        return true;
    refill(nowMs);
    const double needed = std::min(double(length), burst());
    if (m_tokens < needed)
        return false;
    // May go below zero: at 400000 bytes/s a full bucket holds 100000, so a 150000-byte chunk
    // leaves -50000, repaid by 125 ms of refill.
    m_tokens -= double(length);
    return true;
}

int RateBucket::waitMs(qint64 length) const {
    const double needed = std::min(double(length), burst()) - m_tokens;
    return std::clamp(int(needed * 1000.0 / double(std::max<qint64>(1, m_bytesPerSecond))) + 1, 1, 1000);
}

} // namespace transfer
