/*
 * Carries out the sign-in exchange with the service and writes its results to preferences, which
 * is where the steps meet. getKey stores the key data, login reads the key from there to send it
 * with the password and stores the token, and getUserProfile stores the profile and finally sets
 * the signed-in flag. They are meant to run in that order. Each step checks the JSON types of what
 * it takes, since the answers are requested with any data type allowed.
 */
#include "core/signin/auth_service.h"

#include "core/errors.h"
#include "core/api/http_client.h"
#include "core/api/session_guard.h"
#include "core/storage/preferences.h"
#include "core/utils/log_file.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <initializer_list>
#include <optional>

// Awaited calls are stored in locals first: see the coroutine rules in docs/architecture.md.

namespace {

const QString kPathKey = QStringLiteral("api/admin/auth/get-password-encrypt-key");
const QString kPathLogin = QStringLiteral("api/admin/auth/client-login");
const QString kPathProfile = QStringLiteral("api/admin/auth/get-user-profile");

// A text member: absent or null gives "", a member of another type gives nothing.
std::optional<QString> textMember(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    // Lets callers treat a missing text as blank and fail only on a wrong type; integerMember has
    // no such leniency.
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A required integer member: a number without a fraction.
std::optional<qint64> integerMember(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    // Whole numbers only, with all 64 bits; the two defaults differ, so equal answers mean
    // the value is an integer.
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
        return std::nullopt;
    // Reached by 3, for which both calls gave 3. With 2.5 they give their defaults, 0 and 1, and
    // the value is refused; the text "3" already fails isDouble.
    return value.toInteger();
}

using preferences::ProfileField;
enum class Kind { Text, Integer };
// Pairs a profile field with the type its JSON member must have; kind selects both the reader and
// the setter in storeInOrder.
struct Field {
    ProfileField field;
    Kind kind;
};

// Stores the fields in order and stops at the first one that cannot be stored; what was
// stored before it stays.
bool storeInOrder(const QJsonObject &object, std::initializer_list<Field> fields) {
    for (const Field &field : fields) {
        // The same ProfileField names the JSON member and the place in preferences, so the two
        // cannot drift apart.
        const QString key = preferences::memberName(field.field);
        if (field.kind == Kind::Text) {
            const std::optional<QString> text = textMember(object, key);
            if (!text)
                return false;
            preferences::setProfileText(field.field, *text);
        } else {
            const std::optional<qint64> number = integerMember(object, key);
            if (!number)
                return false;
            // A missing number stops the run above, while a missing text is stored as "". With
            // Text, Integer, Text and no number in the answer, the first text is stored and the
            // last is never looked at.
            preferences::setProfileNumber(field.field, *number);
        }
    }
    return true;
}

} // namespace


// False covers a refused request, an empty answer and a member of the wrong type alike. All three
// members are read before the first is stored, so a failed call leaves the former key data in
// place.
QCoro::Task<bool> signin::getKey(QObject *context) {
    auto request = HttpClient::get(kPathKey, context, BaseResponse::DataType::Any);
    const BaseResponse response = co_await request;
    if (!response.success || !response.hasNonEmptyObject())
        co_return false;
    const QJsonObject data = response.data.toObject();
    const auto key = textMember(data, QStringLiteral("key"));
    const auto encryptKey = textMember(data, QStringLiteral("encryptKey"));
    const auto iv = textMember(data, QStringLiteral("iv"));
    if (!key || !encryptKey || !iv)
        co_return false;
    preferences::storeEncryptKey(*key, *encryptKey, *iv);
    co_return true;
}

QCoro::Task<LoginResult> signin::login(QObject *context, QString account, QString password,
                                            bool remember) {
    account = account.trimmed();
    password = password.trimmed();
    // Blank input is refused here without a request.
    if (account.isEmpty() || password.isEmpty())
        co_return LoginResult::refuse(blankInputMessage);

    // The password goes as typed: the service expects it so (the transport is TLS). Whatever
    // comes of it, the log never shows it.
    logfile::redact(password);
    QJsonObject body;
    body.insert(QStringLiteral("mobile"), account);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("accountType"), 2);
    // Comes from preferences, so getKey must have succeeded earlier for this to match the
    // service's current key.
    body.insert(QStringLiteral("passwordKey"), preferences::encryptKey());
    auto request = HttpClient::post(kPathLogin, context, body, {}, {}, true, BaseResponse::DataType::Any);
    const BaseResponse response = co_await request;
    if (!response.success || !response.hasNonEmptyObject())
        co_return LoginResult::refuse(refusedPrefix + response.msg);

    const QJsonObject data = response.data.toObject();
    const auto token = textMember(data, QStringLiteral("accessToken"));
    const auto iv = textMember(data, QStringLiteral("iv"));
    if (!token || !iv) // checked before anything is stored: a half sign-in is never kept
        throw TypeError(QStringLiteral("the sign-in answer has a token or iv that is not a text"));
    // Everything is stored before the guard is told, so the new sign-in is already in preferences
    // when signedIn runs.
    preferences::storeSignIn(remember, account, password, *token, *iv);
    SessionGuard::instance().signedIn();
    // Success carries no value: callers find the token in preferences.
    co_return LoginResult();
}

// Stores the profile in three stages: the teacher, the first course, the school. A false return
// does not undo earlier stages, so callers must not take the stored fields as a complete profile.
QCoro::Task<bool> signin::getUserProfile(QObject *context) {
    auto request = HttpClient::get(kPathProfile, context, BaseResponse::DataType::Any);
    const BaseResponse response = co_await request;
    if (!response.success || !response.hasNonEmptyObject())
        co_return false;
    const QJsonObject data = response.data.toObject();

    // The order in this list is the order of writing, and so decides which fields are already
    // replaced when one fails.
    if (!storeInOrder(data, {{ProfileField::LoginName, Kind::Text},
                             {ProfileField::DisplayName, Kind::Text},
                             {ProfileField::CorpName, Kind::Text},
                             {ProfileField::UserId, Kind::Integer},
                             {ProfileField::SchoolId, Kind::Integer},
                             {ProfileField::UserType, Kind::Integer}}))
        co_return false;

    const QJsonValue courses = data.value(QStringLiteral("teachingCourses"));
    // The whole value is kept before its first entry is checked; absent or null becomes an empty
    // text.
    preferences::setTeachingCourses(courses.isUndefined() || courses.isNull() ? QJsonValue(QString()) : courses);
    // Only the first course fills the grade, class and course fields. With courses A and B these
    // come from A, and B is found only in the value stored above. An empty list is no failure and
    // skips this stage.
    if (courses.isArray() && !courses.toArray().isEmpty()) {
        const QJsonValue first = courses.toArray().first();
        if (!first.isObject())
            co_return false;
        if (!storeInOrder(first.toObject(), {{ProfileField::GradeId, Kind::Integer},
                                             {ProfileField::ClassId, Kind::Integer},
                                             {ProfileField::GradeName, Kind::Text},
                                             {ProfileField::CourseId, Kind::Integer},
                                             {ProfileField::ClassName, Kind::Text},
                                             {ProfileField::CourseName, Kind::Text},
                                             {ProfileField::SysGradeId, Kind::Integer}}))
            co_return false;
    }

    const QJsonValue school = data.value(QStringLiteral("schoolInfo"));
    // A school that is missing, empty or not an object is passed over, whereas a first course that
    // is not an object fails the call.
    if (school.isObject() && !school.toObject().isEmpty()) {
        if (!storeInOrder(school.toObject(),
                          {{ProfileField::SchoolName, Kind::Text}, {ProfileField::SchoolLogo, Kind::Text}}))
            co_return false;
    }

    // Last on purpose: set any earlier, the flag would also stand after a profile that failed
    // halfway.
    preferences::setSignedIn(true);
    co_return true;
}

void signin::signOut() {
    // Needs no context and no await, unlike the other steps: this function sends no request itself
    // and leaves the clearing to the guard.
    SessionGuard::clearStoredSignIn();
}
