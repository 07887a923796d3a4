/*
 * Turns each stored preference into a typed call on StorageService. Reads of stored values pass
 * through tolerant, which makes a wrong-kind value read as absent; setters hand the value straight
 * to the store, which updates memory and queues the write. Profile fields go through keyOf, so the
 * name looked up in the profile answer and the key written are the same string.
 * StorageService::init() has to finish first, because the store throws StateError until it is
 * open.
 */
#include "core/storage/preferences.h"

#include "core/errors.h"
#include "core/storage/preference_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/log.h"

namespace preferences {

namespace {

// A read that cannot fail the caller: the wrong kind in the file counts as no value.
template <typename Read> auto tolerant(const QString &key, Read read) -> decltype(read()) {
    // Only TypeError is handled. The empty return value depends on what the read yields: an empty
    // QString, false, or an optional without a value.
    try {
        return read();
    } catch (const TypeError &e) {
        qCWarning(lcStorage).noquote() << "preference" << key << "ignored:" << e.text();
        return {};
    }
}

QString text(const QString &key) {
    return tolerant(key, [&] { return StorageService::getString(key); });
}

bool flag(const QString &key) {
    return tolerant(key, [&] { return StorageService::getBool(key); });
}

// Returns a reference to a constant with program lifetime, so callers may hold it. A new
// ProfileField needs a case here, or its value would be stored under the login name's key.
const QString &keyOf(ProfileField field) {
    switch (field) {
    case ProfileField::LoginName:
        return prefkey::loginName;
    case ProfileField::DisplayName:
        return prefkey::displayName;
    case ProfileField::CorpName:
        return prefkey::corpName;
    case ProfileField::UserId:
        return prefkey::userId;
    case ProfileField::SchoolId:
        return prefkey::schoolId;
    case ProfileField::UserType:
        return prefkey::userType;
    case ProfileField::GradeId:
        return prefkey::gradeId;
    case ProfileField::ClassId:
        return prefkey::classId;
    case ProfileField::GradeName:
        return prefkey::gradeName;
    case ProfileField::CourseId:
        return prefkey::courseId;
    case ProfileField::ClassName:
        return prefkey::className;
    case ProfileField::CourseName:
        return prefkey::courseName;
    case ProfileField::SysGradeId:
        return prefkey::sysGradeId;
    case ProfileField::SchoolName:
        return prefkey::schoolName;
    case ProfileField::SchoolLogo:
        return prefkey::schoolLogo;
    }
    return prefkey::loginName; // not reached: every field is listed above
}

} // namespace

QString saveFolder() {
    return text(prefkey::lastSaveFolder);
}

void setSaveFolder(const QString &folder) {
    StorageService::setString(prefkey::lastSaveFolder, folder);
}

int historyPageSize() {
    const std::optional<qint64> stored =
        tolerant(prefkey::historyPageSize, [] { return StorageService::getInt(prefkey::historyPageSize); });
    // An empty optional equals no int, so absent and wrong-kind values fall through like unlisted
    // ones: a stored 20 returns 20, a stored 25 returns 6.
    for (const int rows : historyPageSizes)
        if (stored == rows)
            return rows;
    return historyPageSizes[0];
}

void setHistoryPageSize(int rows) {
    StorageService::setInt(prefkey::historyPageSize, rows);
}

bool historyByClass() {
    // Anything but the exact text "class", including no value, means newest first.
    return text(prefkey::historyOrder) == QLatin1String("class");
}

void setHistoryByClass(bool byClass) {
    StorageService::setString(prefkey::historyOrder, byClass ? QStringLiteral("class") : QStringLiteral("time"));
}

// Absent stays distinct from 0, so a caller can tell that no profile was stored.
std::optional<qint64> userId() {
    return tolerant(prefkey::userId, [] { return StorageService::getInt(prefkey::userId); });
}

bool signedIn() {
    return flag(prefkey::signedIn);
}

void setSignedIn(bool signedIn) {
    StorageService::setBool(prefkey::signedIn, signedIn);
}

QString account() {
    return text(prefkey::account);
}

QString proxy() {
    return text(prefkey::proxy);
}

QString proxyPassword() {
    return text(prefkey::proxyPassword);
}

void setProxy(const QString &text, const QString &password) {
    // The text goes to the preference file and the password to the credential store. An empty
    // password removes the stored entry.
    StorageService::setString(prefkey::proxy, text);
    StorageService::setString(prefkey::proxyPassword, password);
}

// The number comes back as stored; applying the range is left to the caller.
std::optional<qint64> parallelTransfers() {
    return tolerant(prefkey::parallelTransfers, [] { return StorageService::getInt(prefkey::parallelTransfers); });
}

std::optional<qint64> maxKilobytesPerSecond() {
    return tolerant(prefkey::maxKilobytesPerSecond,
                    [] { return StorageService::getInt(prefkey::maxKilobytesPerSecond); });
}

void setLinkShare(int parallelTransfers, int maxKilobytesPerSecond) {
    StorageService::setInt(prefkey::parallelTransfers, parallelTransfers);
    StorageService::setInt(prefkey::maxKilobytesPerSecond, maxKilobytesPerSecond);
}

QString password() {
    return text(prefkey::password);
}

bool rememberPassword() {
    return flag(prefkey::rememberPassword);
}

// Also empty after a restart if the credential store could not be read, even when a sign-in was
// stored earlier.
QString accessToken() {
    return text(prefkey::accessToken);
}

QString loginName() {
    return text(prefkey::loginName);
}

QString displayName() {
    return text(prefkey::displayName);
}

QString encryptKey() {
    return text(prefkey::encryptKey);
}

// Belongs before storeSignIn, which writes the same iv key; called afterwards, it would replace
// the sign-in's iv.
void storeEncryptKey(const QString &key, const QString &encryptKey, const QString &iv) {
    StorageService::setString(prefkey::key, key);
    StorageService::setString(prefkey::encryptKey, encryptKey);
    StorageService::setString(prefkey::iv, iv);
}

QString serviceAddress() {
    return text(prefkey::serviceAddress);
}

void setServiceAddress(const QString &address) {
    StorageService::setString(prefkey::serviceAddress, address);
}

// Leaves "isLogin" untouched, so setSignedIn is a separate call.
void storeSignIn(bool remember, const QString &account, const QString &password, const QString &token,
                 const QString &iv) {
    StorageService::setBool(prefkey::rememberPassword, remember);
    StorageService::setString(prefkey::account, account);
    // A password the teacher did not ask to keep is not kept (and one kept before goes).
    StorageService::setString(prefkey::password, remember ? password : QString());
    StorageService::setString(prefkey::accessToken, token);
    StorageService::setString(prefkey::iv, iv);
}

void clearSignIn() {
    StorageService::setBool(prefkey::signedIn, false);
    // The store treats an empty secret as none and deletes its entries, so the token does not come
    // back at the next start.
    StorageService::setString(prefkey::accessToken, QString());
}

QString memberName(ProfileField field) {
    return keyOf(field);
}

// UserId must go through setProfileNumber instead: stored as text, it would fail the integer check
// and userId() would report it absent.
void setProfileText(ProfileField field, const QString &value) {
    StorageService::setString(keyOf(field), value);
}

void setProfileNumber(ProfileField field, qint64 value) {
    StorageService::setInt(keyOf(field), value);
}

// The result is a text preference even for a scalar; a JSON null is stored as the text "null".
void setTeachingCourses(const QJsonValue &courses) {
    StorageService::setObject(prefkey::teachingCourses, courses);
}

} // namespace preferences
