#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

// What a sign-in attempt came to. Refused: the complete text for the snack bar
// ("登录失败：" + the service's msg, or the blank-input text).
using LoginResult = Result<void>;

// The core of signing in: the three authentication requests and what they store. Screens
// keep the form, the busy flag and the navigation. Transport failures propagate as HttpError
// (the HTTP client has shown its toast). Nothing of these responses reaches the console.
namespace signin {

inline const QString blankInputMessage = QStringLiteral("请输入账号/手机号和密码");
inline const QString refusedPrefix = QStringLiteral("登录失败：");

// GET the password key; on success with a non-empty object stores "key", "encryptKey"
// and "iv" (texts, "" when absent) and gives true. Otherwise stores nothing, false.
QCoro::Task<bool> getKey(QObject *context);

// Trims both, refuses blank input without sending, POSTs client-login with
// {"mobile","password","accountType":2,"passwordKey": stored "encryptKey"} and, when
// accepted, stores "isMima", "account", "pwd" (empty unless remember), "accessToken", "iv"
// in that order.
QCoro::Task<LoginResult> login(QObject *context, QString account, QString password, bool remember);

// GET the profile and store it in order; true only when everything required was stored
// (then "isLogin" is set too). Values stored before a missing or mistyped field remain.
QCoro::Task<bool> getUserProfile(QObject *context);

// Signing out ("退出" in the window, lexoria-cli logout): clears "isLogin" and the token, so
// the next person at a shared computer is not signed in; the account, a remembered password
// and the profile stay, so the sign-in screen can be filled again.
void signOut();

} // namespace signin
