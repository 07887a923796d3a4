#pragma once

// Signing in from a test as the sign-in screen does it: the key, the login, then the profile
// (which stores "uId" and sets "isLogin"). The HTTP client must already point at a service.

#include "core/signin/auth_service.h"
#include "task_runner.h"

#include <QString>

namespace testsupport {

// The error's text, empty when signed in with a complete profile; a refusal gives the
// service's reason.
inline QString signIn(const QString &account, const QString &password, bool remember = false) {
    const auto login = runTask(signin::login(nullptr, account, password, remember));
    if (!login.ok())
        return login.error;
    if (!login.value->ok())
        return login.value->refusal().isEmpty() ? QStringLiteral("sign-in refused") : login.value->refusal();
    const auto profile = runTask(signin::getUserProfile(nullptr));
    if (!profile.ok())
        return profile.error;
    if (!*profile.value)
        return QStringLiteral("profile incomplete");
    return {};
}

} // namespace testsupport
