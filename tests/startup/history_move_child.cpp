// The first start's move of an old history in a process of its own, for the test that kills it
// at a chosen step: prints the notice and the problem and exits 0, or dies at the step.
//   startup_history_move_child OLD_ROOT NEW_ROOT KILL_STEP(-1: none) COPY(0|1)
#include "core/startup/history_move.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 64;
    const QString oldRoot = args.at(1);
    const int killAt = args.at(3).toInt();
    const bool copy = args.at(4) == QLatin1String("1");
    historymove::Hooks hooks;
    hooks.reached = [killAt](historymove::Step step) {
        if (int(step) != killAt)
            return;
#ifdef Q_OS_WIN
        TerminateProcess(GetCurrentProcess(), 9); // no chance to clean up, as SIGKILL
#else
        std::raise(SIGKILL);
#endif
    };
    // Another volume: the old history cannot be renamed into its new place.
    const QString source = QDir::cleanPath(QDir(oldRoot).filePath(QStringLiteral("data")));
    hooks.rename = [copy, source](const QString &from, const QString &to) {
        if (copy && QDir::cleanPath(from) == source && !QDir::cleanPath(to).startsWith(QDir::cleanPath(source) + '.'))
            return false;
        return QDir().rename(from, to);
    };
    const historymove::Outcome outcome = historymove::run(oldRoot, args.at(2), hooks);
    std::printf("notice:%s\nproblem:%s\n", outcome.notice.toUtf8().constData(), outcome.problem.toUtf8().constData());
    return 0;
}
