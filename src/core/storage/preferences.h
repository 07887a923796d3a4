#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>

// The stored preferences by what they are, so no code outside the store spells a key or picks
// a value kind. Reads come from the store's in-memory copy and are synchronous; a value of the
// wrong kind in the file (edited by hand, or written by an older build) reads as absent with a
// warning instead of failing the caller. Writes are visible at once and persisted later.
// Every call needs StorageService::init() first.
namespace preferences {

// The save folder last chosen ("last_save_path"); empty when none is stored.
QString saveFolder();
void setSaveFolder(const QString &folder);

// The service address set in "服务器设置"; empty when none is stored. Checked by the caller
// (core/startup) before it is stored and again before it is used.
QString serviceAddress();
void setServiceAddress(const QString &address);

// The proxy as its text ("system", "none", "http://user@host:port"; empty: never set) and its
// password (credential store). Stored together so they never disagree.
QString proxy();
QString proxyPassword();
void setProxy(const QString &text, const QString &password);

// The teacher's share of the link; absent: the defaults of the download options.
std::optional<qint64> parallelTransfers();
std::optional<qint64> maxKilobytesPerSecond();
void setLinkShare(int parallelTransfers, int maxKilobytesPerSecond);

// The history's rows a page: 6 (the default), 20 or 50; another stored value reads as 6.
inline constexpr int historyPageSizes[] = {6, 20, 50};
int historyPageSize();
void setHistoryPageSize(int rows);
// Whether the history (and its export) is ordered by school, class and student number rather
// than newest first (the default).
bool historyByClass();
void setHistoryByClass(bool byClass);

// The signed-in teacher's user id ("uId"); every download record is filed under it.
std::optional<qint64> userId();

// "isLogin": whether the stored sign-in counts.
bool signedIn();
void setSignedIn(bool signedIn);

QString account();
QString password(); // credential store
bool rememberPassword();
QString accessToken(); // credential store
QString loginName();   // the profile's "userName"
QString displayName(); // the profile's "name"
QString encryptKey();  // sent as the sign-in's passwordKey

// The password-encrypt-key answer, stored before a sign-in.
void storeEncryptKey(const QString &key, const QString &encryptKey, const QString &iv);
// An accepted sign-in, in the order the store has always written it. The password is kept only
// when remember is set.
void storeSignIn(bool remember, const QString &account, const QString &password, const QString &token,
                 const QString &iv);
// Clears "isLogin" and the token; the account, the password and the profile stay.
void clearSignIn();

// The members of the profile answer that are kept, each under its own member name.
enum class ProfileField {
    LoginName,
    DisplayName,
    CorpName,
    UserId,
    SchoolId,
    UserType,
    GradeId,
    ClassId,
    GradeName,
    CourseId,
    ClassName,
    CourseName,
    SysGradeId,
    SchoolName,
    SchoolLogo,
};
// The member of the profile answer (also the stored key).
QString memberName(ProfileField field);
void setProfileText(ProfileField field, const QString &value);
void setProfileNumber(ProfileField field, qint64 value);
// "teachingCourses" as compact JSON text.
void setTeachingCourses(const QJsonValue &courses);

} // namespace preferences
