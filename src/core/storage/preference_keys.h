#pragma once

#include <QString>

// The keys of the preference store. The stored names are what existing preference files and
// credential entries hold, so they never change; code uses these constants instead.
namespace prefkey {

// The answer of the password-encrypt-key call, stored before the sign-in.
inline const QString key = QStringLiteral("key");
inline const QString encryptKey = QStringLiteral("encryptKey"); // sent as the login's passwordKey
inline const QString iv = QStringLiteral("iv");                 // the sign-in replaces it

// Sign-in (signin::login).
inline const QString rememberPassword = QStringLiteral("isMima"); // bool
inline const QString account = QStringLiteral("account");
inline const QString password = QStringLiteral("pwd");            // credential store
inline const QString accessToken = QStringLiteral("accessToken"); // credential store
inline const QString signedIn = QStringLiteral("isLogin");        // bool

// The teacher's profile; each key is also the member name in the profile answer.
inline const QString loginName = QStringLiteral("userName");
inline const QString displayName = QStringLiteral("name");
inline const QString corpName = QStringLiteral("corpName");
inline const QString userId = QStringLiteral("uId"); // int; every download record is filed under it
inline const QString schoolId = QStringLiteral("schoolId");
inline const QString userType = QStringLiteral("userType");
inline const QString teachingCourses = QStringLiteral("teachingCourses"); // JSON text
inline const QString gradeId = QStringLiteral("gradeId");
inline const QString classId = QStringLiteral("classId");
inline const QString gradeName = QStringLiteral("gradeName");
inline const QString courseId = QStringLiteral("courseId");
inline const QString className = QStringLiteral("className");
inline const QString courseName = QStringLiteral("courseName");
inline const QString sysGradeId = QStringLiteral("sysGradeId");
inline const QString schoolName = QStringLiteral("schoolName");
inline const QString schoolLogo = QStringLiteral("schoolLogo");

// The proxy ("system", "none" or "http://user@host:port") and its password.
inline const QString proxy = QStringLiteral("proxy");
inline const QString proxyPassword = QStringLiteral("proxyPassword"); // credential store
// The teacher's share of the link: transfers at once (1..6) and a total cap in KB/s (0: none).
inline const QString parallelTransfers = QStringLiteral("parallelTransfers"); // int
inline const QString maxKilobytesPerSecond = QStringLiteral("maxKilobytesPerSecond"); // int

// The service address set in "服务器设置" (ends in "/"); absent: the build's default.
inline const QString serviceAddress = QStringLiteral("serviceAddress");

// The history screen's rows a page (6, 20 or 50) and order ("time" or "class").
inline const QString historyPageSize = QStringLiteral("historyPageSize"); // int
inline const QString historyOrder = QStringLiteral("historyOrder");

// The save folder last chosen in the save folder dialog.
inline const QString lastSaveFolder = QStringLiteral("last_save_path");

} // namespace prefkey
