/*
 * Reads the service's JSON envelope into a BaseResponse, checking the type of each member on the
 * way. A member that is absent or null leaves the struct's default in place, while one of the
 * wrong type throws, so a caller gets either a complete response or none.
 */
#include "models/base_response.h"

#include "core/errors.h"

namespace {

bool isExpected(const QJsonValue &value, BaseResponse::DataType expected) {
    switch (expected) {
    case BaseResponse::DataType::Object:
        return value.isObject();
    case BaseResponse::DataType::Array:
        return value.isArray();
    case BaseResponse::DataType::Any:
        return true;
    }
    return false;
}

bool absentOrNull(const QJsonValue &value) {
    return value.isUndefined() || value.isNull();
}

} // namespace

BaseResponse BaseResponse::fromJson(const QJsonObject &json, DataType expected, const Converter &converter) {
    BaseResponse response;

    const QJsonValue data = json.value(QLatin1String("data"));
    // A converter replaces the check against expected, and it is not called for null or absent
    // data. Whatever it throws passes through to the caller.
    if (!absentOrNull(data)) {
        if (converter)
            response.data = converter(data);
        else if (isExpected(data, expected))
            response.data = data;
        else
            throw TypeError(QStringLiteral("\"data\" of the response has an unexpected type"));
    }

    const QJsonValue success = json.value(QLatin1String("success"));
    if (success.isBool())
        response.success = success.toBool();
    else if (!absentOrNull(success))
        throw TypeError(QStringLiteral("\"success\" of the response is not a boolean"));

    const QJsonValue msg = json.value(QLatin1String("msg"));
    if (msg.isString())
        response.msg = msg.toString();
    else if (!absentOrNull(msg))
        throw TypeError(QStringLiteral("\"msg\" of the response is not a text"));

    return response;
}
