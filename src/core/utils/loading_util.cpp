#include "core/utils/loading_util.h"

namespace {
UiBridge *g_bridge = nullptr;
bool g_showing = false;
} // namespace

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
