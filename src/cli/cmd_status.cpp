/*
 * Prints the stored sign-in details, the service address and the data folder, one labelled line
 * each. The values come from local settings and no sign-in is required, so it returns 0 whether or
 * not anyone is signed in.
 */
#include "cli/commands.h"
#include "core/api/http_client.h"
#include "core/startup/data_folder.h"
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"

#include <QDir>

namespace cli {

// Whether a token is held, never the token itself.
QCoro::Task<int> runStatus(Invocation, Session) {
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    const bool signedIn = preferences::signedIn();
    const bool tokenHeld = !preferences::accessToken().isEmpty();
    console::out(QStringLiteral("账号：") + orDash(preferences::account()));
    console::out(QStringLiteral("用户名：") + orDash(preferences::loginName()));
    console::out(QStringLiteral("姓名：") + orDash(preferences::displayName()));
    console::out(QStringLiteral("服务地址：") + HttpClient::baseUrl().toString());
    console::out(QStringLiteral("数据文件夹：") + QDir::toNativeSeparators(datafolder::current()));
    console::out(QStringLiteral("令牌：") + (tokenHeld ? QStringLiteral("已保存") : QStringLiteral("无")));
    // Needs both the flag and a token: with the flag set but an empty token the line says 未登录.
    console::out(QStringLiteral("登录状态：") +
                 (signedIn && tokenHeld ? QStringLiteral("已登录") : QStringLiteral("未登录")));
    // Goes to standard output as part of the report, whereas login writes its notice to standard
    // error.
    if (StorageService::credentialsInMemoryOnly())
        console::out(QStringLiteral("凭据存储：不可用，登录只在本次命令内有效"));
    co_return 0;
}

} // namespace cli
