/*
 * Writes the diagnostics archive to the path given by --out, with the program name and server
 * address, and prints where it went; the session is ignored.
 */
#include "cli/commands.h"
#include "core/api/http_client.h"
#include "core/diagnostics/diagnostics.h"

namespace cli {

QCoro::Task<int> runDiagnose(Invocation inv, Session) {
    QCoro::Task<QString> writing = diagnostics::writeArchive(
        inv.value(QStringLiteral("out")), {QStringLiteral("lexoria-cli"), HttpClient::baseUrl().toString()});
    const QString archive = co_await writing;
    console::out(QStringLiteral("诊断信息已保存：") + archive);
    co_return 0;
}

} // namespace cli
