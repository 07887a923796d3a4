#pragma once

#include "core/download/download_options.h"

#include <QWidget>
#include <memory>

class Navigator;
class WidgetUiBridge;

// The root window: title "Lexoria" and the navigator holding the screens, starting with the
// screen of a route name ("/", "/login", "/home"; any other name starts with an empty stack).
// Installs the loading overlay and toast for the core while it lives, and returns to the
// sign-in screen whenever the sign-in ends.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const QString &initialRoute = QStringLiteral("/"), download::Options options = {},
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    Navigator *navigator() const { return m_navigator; }

private:
    void returnToSignIn();
    void showHistoryRecovery();

    const download::Options m_options; // how the screens' downloads run
    Navigator *m_navigator;
    std::unique_ptr<WidgetUiBridge> m_bridge;
};
