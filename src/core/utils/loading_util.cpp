#include "core/utils/loading_util.h"

#include <QMap>

namespace {
UiBridge *g_bridge = nullptr;
bool g_showing = false;
QMap<quint64, std::function<void()>> &covered() {
    static QMap<quint64, std::function<void()>> map;
    return map;
}
quint64 g_nextCover = 1;
} // namespace

LoadingUtil::Cover::Cover(std::function<void()> cancel) : m_id(g_nextCover++) {
    covered().insert(m_id, std::move(cancel));
}

LoadingUtil::Cover::~Cover() {
    covered().remove(m_id);
}

void LoadingUtil::cancelCovered() {
    // A cancel may end its request at once, and what runs then may end others: each is looked
    // up again before it is called.
    const QList<quint64> ids = covered().keys();
    for (const quint64 id : ids) {
        const auto it = covered().constFind(id);
        if (it == covered().cend())
            continue;
        const std::function<void()> cancel = *it;
        cancel();
    }
}

void LoadingUtil::setBridge(UiBridge *bridge) {
    g_bridge = bridge;
}

UiBridge *LoadingUtil::bridge() {
    return g_bridge;
}

void LoadingUtil::showLoading(QObject *context) {
    if (g_showing)
        return;
    g_showing = true;
    if (g_bridge)
        g_bridge->openLoadingOverlay(context);
}

void LoadingUtil::dismissLoading(QObject *context) {
    if (!g_showing)
        return;
    g_showing = false;
    if (g_bridge)
        g_bridge->closeLoadingOverlay(context);
}

bool LoadingUtil::isShowing() {
    return g_showing;
}

void LoadingUtil::showToast(const QString &text) {
    if (!g_bridge)
        return;
    // A toast that cannot be shown is not worth failing the request over.
    try {
        g_bridge->showToast(text);
    } catch (...) {
    }
}
