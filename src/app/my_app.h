#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class Navigator;
class WidgetUiBridge;

// The root window: title "Lexoria", the route table and the navigator holding the screens.
// Installs the loading overlay and toast for the core while it lives.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(const QString &initialRoute = QStringLiteral("/"), QWidget *parent = nullptr);
    ~MyApp() override;

    static MyApp *instance();
    Navigator *navigator() const { return m_navigator; }

    // Registers "/", "/login" and "/home" (done by the constructor; tests that build pages
    // without a window call it themselves).
    static void registerRoutes();

private:
    Navigator *m_navigator;
    std::unique_ptr<WidgetUiBridge> m_bridge;
};
