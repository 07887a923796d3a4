// The world every fuzz target runs in, made once per process: an application object, the
// demo service on 127.0.0.1, a preference profile, a database and a save folder inside a
// temporary folder, signed in as the demo teacher. A target hands its input to the demo
// service as the raw answer of one endpoint and runs the real client code against it.
#pragma once

#include "core/errors.h"
#include "demo_server.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace fuzz {

struct World {
    demo::DemoServer server;
    QString root;       // the temporary folder; nothing may appear in it but what init made
    QString saveFolder; // under root
    qint64 userId = 0;
};

World &world();

// The next `times` requests of path (0: all) are answered with body as sent by the service.
void answerWith(const char *path, const QByteArray &body, int times = 0);

QByteArray bytes(const uint8_t *data, size_t size);

// A finding: says what broke and aborts, so both drivers stop on it.
[[noreturn]] void fail(const QString &what);

// Fails when anything but the folders made at start appears directly in the root: every
// folder a harvest makes must lie inside the save folder.
void checkNothingOutsideSaveFolder();

namespace detail {
void runToEnd(QCoro::Task<bool> task);
} // namespace detail

// Runs task to its end. The client's own errors (LexoriaError) are expected answers to bad
// input and give nothing; any other exception is a finding.
template <typename T> std::optional<T> settle(QCoro::Task<T> task) {
    std::optional<T> value;
    auto wrapped = [](QCoro::Task<T> t, std::optional<T> *out) -> QCoro::Task<bool> {
        try {
            out->emplace(co_await t);
        } catch (const LexoriaError &) {
        } catch (const std::exception &e) {
            fail(QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what()));
        }
        co_return true;
    };
    detail::runToEnd(wrapped(std::move(task), &value));
    return value;
}

inline bool settleVoid(QCoro::Task<> task) {
    auto wrapped = [](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await t;
        co_return true;
    };
    return settle(wrapped(std::move(task))).has_value();
}

} // namespace fuzz
