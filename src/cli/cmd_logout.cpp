/*
 * Signs out first and only then reads the account name, so the message reflects what is still
 * stored afterwards.
 */
#include "cli/commands.h"
#include "core/signin/auth_service.h"
#include "core/storage/preferences.h"

namespace cli {

QCoro::Task<int> runLogout(Invocation, Session) {
    signin::signOut();
    const QString account = preferences::account();
    console::out(account.isEmpty() ? QStringLiteral("已退出登录")
                                   : QStringLiteral("已退出登录（账号 %1 已保留）").arg(account));
    co_return 0;
}

} // namespace cli
