#pragma once

#include "core/download/download_options.h"

#include <QCoroTask>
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
    // "下载仍在进行（37/120）。退出后剩余的下次启动时继续。" for the runs under way.
    static QString closeQuestion();

protected:
    // With a run under way, asks first; "退出" stops the runs cleanly (their rest stays pending
    // for the next start) and closes once they have ended.
    void closeEvent(QCloseEvent *event) override;

private:
    QCoro::Task<> askBeforeClosing();
    void returnToSignIn();
    void showHistoryRecovery();

    const download::Options m_options; // how the screens' downloads run
    Navigator *m_navigator;
    std::unique_ptr<WidgetUiBridge> m_bridge;
    bool m_asking = false;
    bool m_stopping = false; // "退出" pressed: waiting for the runs to end
    bool m_leaving = false;
};
