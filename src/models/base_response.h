#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

// The envelope every endpoint of the service answers with. "success" alone decides.
struct BaseResponse {
    enum class DataType { Object, Array, Any };
    // Turns the raw, present and non-null "data" into the caller's value; may throw TypeError.
    using Converter = std::function<QJsonValue(const QJsonValue &)>;

    bool success = false;
    QString msg;
    // Undefined when "data" is absent or null.
    QJsonValue data = QJsonValue(QJsonValue::Undefined);

    bool hasData() const { return !data.isUndefined() && !data.isNull(); }
    // A present, non-empty object in data (the common "data is a non-empty object" test).
    bool hasNonEmptyObject() const { return data.isObject() && !data.toObject().isEmpty(); }

    // Throws TypeError on a value of the wrong type ("success" not a boolean, "msg" not a
    // text, "data" neither of the expected type nor null when no converter is given).
    static BaseResponse fromJson(const QJsonObject &json, DataType expected = DataType::Object,
                                 const Converter &converter = {});
};
