#include "cli/command_support.h"
#include "cli/commands.h"
#include "core/errors.h"
#include "core/signin/auth_service.h"
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"

// Awaited calls are stored in locals first and catch handlers only record: see the coroutine
// rules in docs/architecture.md.

namespace cli {

QCoro::Task<int> runLogin(Invocation inv, Session session) {
    QString account = inv.value(QStringLiteral("account"));
    if (account.trimmed().isEmpty())
        account = preferences::account();
    if (account.trimmed().isEmpty())
        account = console::readLine(QStringLiteral("账号/手机号："), false);
    const QString password = console::readLine(QStringLiteral("密码："), true);

    try {
        auto fetchingKey = signin::getKey(session.context);
        co_await fetchingKey;
    } catch (const HttpError &) {
        // The toast has said why; sign-in still works with the key stored earlier.
    }
    auto signingIn = signin::login(session.context, account, password,
                                        inv.flags.contains(QStringLiteral("remember")));
    const LoginResult result = co_await signingIn;
    if (!result.ok()) {
        console::err(result.refusal());
        co_return 1;
    }
    auto loadingProfile = signin::getUserProfile(session.context);
    const bool profileStored = co_await loadingProfile;
    if (!profileStored) {
        console::err(QStringLiteral("登录失败：无法获取用户信息"));
        co_return 1;
    }
    console::out(QStringLiteral("已登录：") + preferences::displayName());
    if (StorageService::credentialsInMemoryOnly())
        console::err(QStringLiteral("注意：系统凭据存储不可用，登录只在本次命令内有效"));
    co_return 0;
}

} // namespace cli
