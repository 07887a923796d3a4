#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// The named routes of the application ("/", "/login", "/home"). MyApp registers the screens;
// screens ask for a route by name so they do not depend on each other's headers.
namespace Routes {

inline const QString splash = QStringLiteral("/");
inline const QString login = QStringLiteral("/login");
inline const QString home = QStringLiteral("/home");

using Factory = std::function<QWidget *()>;
void registerRoute(const QString &name, Factory factory);
// A new screen for the route; nullptr for an unknown name.
QWidget *create(const QString &name);

} // namespace Routes
