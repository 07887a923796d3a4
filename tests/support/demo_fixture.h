#pragma once

// The real demo service (tools/demo_service) for a test: on 127.0.0.1 at a free port, with the
// demo data set, the HTTP client pointed at it and, when asked, the demo teacher signed in as
// the sign-in screen does it (key, login, profile). Only for tests that link demo_service_lib.
//
//   testsupport::DemoFixture demo;
//   QCOMPARE(demo.startSignedIn(), QString());
//   demo->setFileDelayMs(100);               // the server's switches and observation
//
// Every call answers with the error's text, empty when it worked, so a test slot can
// QVERIFY2 on it; nothing here asserts on its own.

#include "core/api/http_client.h"
#include "core/errors.h"
#include "demo_server.h"
#include "sign_in.h"

#include <QString>
#include <QUrl>
#include <exception>
#include <memory>

namespace testsupport {

class DemoFixture {
public:
    // The demo teacher of seedDefault(): 王老师, uId 1203.
    static inline const QString teacherAccount = QStringLiteral("demo");
    static inline const QString teacherPassword = QStringLiteral("demo123");
    static constexpr qint64 teacherUserId = 1203;

    struct Options {
        bool seedDefault = true; // the demo data set; false: an empty service to fill
        QString certFile;        // with keyFile: https with this certificate, trusted by the client
        QString keyFile;
    };

    DemoFixture() = default;
    DemoFixture(const DemoFixture &) = delete;
    DemoFixture &operator=(const DemoFixture &) = delete;

    // A new service (one started before stops first) and the HTTP client pointed at it.
    QString start() { return start(Options{}); }
    QString start(const Options &options) {
        m_server = std::make_unique<demo::DemoServer>();
        m_caFile = options.certFile;
        try {
            if (options.seedDefault)
                m_server->seedDefault();
            if (!options.certFile.isEmpty())
                m_server->enableTls(options.certFile, options.keyFile);
            m_server->start();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return pointClient();
    }

    // start(), then the demo teacher signed in.
    QString startSignedIn() { return startSignedIn(Options{}); }
    QString startSignedIn(const Options &options) {
        const QString started = start(options);
        return started.isEmpty() ? signIn() : started;
    }

    // Points the HTTP client at the service again (after a test pointed it elsewhere).
    QString pointClient() const {
        if (!m_server)
            return QStringLiteral("the demo service is not started");
        HttpClient::Settings settings;
        settings.baseUrl = QUrl(m_server->baseUrl());
        settings.caCertificateFile = m_caFile;
        try {
            HttpClient::init(settings);
        } catch (const LexoriaError &e) {
            return e.text();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    // The demo teacher (or another account of the service) signed in, see sign_in.h.
    static QString signIn(const QString &account = teacherAccount, const QString &password = teacherPassword,
                          bool remember = false) {
        return testsupport::signIn(account, password, remember);
    }

    void stop() { m_server.reset(); }
    bool isStarted() const { return m_server != nullptr; }

    demo::DemoServer &server() const { return *m_server; }
    demo::DemoServer *operator->() const { return m_server.get(); }
    QString baseUrl() const { return m_server ? m_server->baseUrl() : QString(); }

private:
    std::unique_ptr<demo::DemoServer> m_server;
    QString m_caFile;
};

} // namespace testsupport
