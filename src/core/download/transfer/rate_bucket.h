#pragma once

#include <QtGlobal>

#include <optional>

namespace transfer {

// The teacher's cap on all transfers together: a token bucket the body callbacks draw from. A
// transfer that finds it empty pauses and is resumed once it has refilled. The caller passes
// the time (milliseconds of a steady clock), so the rule itself holds no clock.
class RateBucket {
public:
    // 0: no cap. The latest cap holds from now on; what is saved up stays.
    void setBytesPerSecond(qint64 bytesPerSecond) { m_bytesPerSecond = bytesPerSecond; }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }

    // Whether length bytes may pass at nowMs; takes them when they may. A chunk larger than a
    // burst passes once the bucket is full, so no chunk waits for ever.
    bool take(qint64 length, qint64 nowMs);
    // How long after the last take a chunk of length could pass (1 ms to 1 s).
    int waitMs(qint64 length) const;

private:
    void refill(qint64 nowMs);
    // At most this much saved up (a quarter second's worth), so a burst stays short.
    double burst() const { return double(m_bytesPerSecond) / 4; }

    qint64 m_bytesPerSecond = 0;
    double m_tokens = 0;
    std::optional<qint64> m_lastMs; // none: nothing taken yet
};

} // namespace transfer
