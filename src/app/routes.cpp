/*
 * Maps route names to factories in one process-wide table, where registering a name again replaces
 * its factory.
 */
#include "app/routes.h"

#include <QHash>

namespace Routes {

static QHash<QString, Factory> &table() {
    static QHash<QString, Factory> routes;
    return routes;
}

void registerRoute(const QString &name, Factory factory) { table().insert(name, std::move(factory)); }

QWidget *create(const QString &name) {
    const auto it = table().constFind(name);
    // An empty factory counts as unknown; calling it would throw.
    if (it == table().constEnd() || !*it) {
        qWarning().noquote() << "unknown route" << name;
        return nullptr;
    }
    return (*it)();
}

} // namespace Routes
