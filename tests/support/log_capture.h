#pragma once

// Collects the lines one logging category writes (its debug lines switched on) while the
// capture lives, from any thread: a test reads what the code reports it did (a retry and its
// wait, a pause of the rate cap, an empty read) instead of timing it. One capture at a time;
// lines of other categories go on to the handler that was there before.

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

namespace testsupport {

class LogCapture {
public:
    explicit LogCapture(const char *category) {
        QMutexLocker lock(&s_mutex);
        s_category = category;
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("%1.debug=true").arg(QLatin1String(category)));
        s_previous = qInstallMessageHandler(handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
        QMutexLocker lock(&s_mutex);
        s_category.clear();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    // The captures of pattern's first group in every line it matches, in order.
    QStringList matches(const QRegularExpression &pattern) const {
        QStringList found;
        for (const QString &line : lines()) {
            const QRegularExpressionMatch m = pattern.match(line);
            if (m.hasMatch())
                found << m.captured(1);
        }
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        {
            QMutexLocker lock(&s_mutex);
            if (context.category && s_category == context.category) {
                s_lines << message;
                return;
            }
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QMutex s_mutex;
    static inline QByteArray s_category;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace testsupport
