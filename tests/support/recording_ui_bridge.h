#pragma once

// What the loading overlay and the toast would have done, for tests of the core without a
// window: install it with LoadingUtil::setBridge and read the events.

#include "core/utils/loading_util.h"

#include <QList>
#include <QStringList>

struct RecordingUiBridge : UiBridge {
    QStringList events;        // "open", "close", "toast:" + text, in order
    QList<QObject *> contexts; // the context of every "open"

    void openLoadingOverlay(QObject *context) override {
        events << QStringLiteral("open");
        contexts << context;
    }
    void closeLoadingOverlay(QObject *) override { events << QStringLiteral("close"); }
    void showToast(const QString &text) override { events << QStringLiteral("toast:") + text; }
};
