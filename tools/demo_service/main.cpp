// demo_service: runs the demo/test service until SIGINT or SIGTERM.
#include "demo_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>

namespace {

// "KEY=VALUE" arguments of the switch options; the key may itself hold ":" or "/".
QPair<QString, QString> splitPair(const QString &arg) {
    // Splitting at the last '=' lets the key hold '=' as well: "a=b=403" gives key "a=b" and value
    // "403". The value itself therefore cannot contain one.
    const qsizetype at = arg.lastIndexOf('=');
    // Without '=' the whole argument becomes the key and the value is a null string, which toInt()
    // in the callers reads as 0.
    if (at < 0)
        return {arg, QString()};
    return {arg.left(at), arg.mid(at + 1)};
}

} // namespace

// Parses the options, seeds the server, applies each switch to it, and only then starts it, so
// every switch is in place before the first request. Returns 2 when a check here rejects the
// arguments, 1 when the start throws, and 0 after a stop signal.
int main(int argc, char **argv) {
    // Block the stop signals before any server thread exists so only sigwait() sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the signal mask of the thread that creates them, so this has to precede
    // everything that may start one. A blocked signal stays pending: a SIGTERM during startup is
    // not lost but ends the sigwait() below at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("demo_service");
    QCommandLineParser p;
    p.setApplicationDescription("Demo essay-correction service on 127.0.0.1.");
    p.addHelpOption();
    // Fields are name, description, value name and default. An entry without a value name is a
    // plain flag read with isSet(); the repeatable ones are read with values(), which returns
    // every occurrence.
    const QList<QCommandLineOption> options = {
        {"port", "Port to listen on (0: a free port).", "N", "0"},
        {"host", "Address to bind; only 127.0.0.1 is accepted.", "HOST", "127.0.0.1"},
        {"tls-cert", "TLS certificate (PEM); serves https with --tls-key.", "FILE"},
        {"tls-key", "TLS private key (PEM).", "FILE"},
        {"latency-ms", "Delay before every API answer.", "N", "0"},
        {"link-base", "Address the PDF links name (a relay in front of this service), ending in /.", "URL"},
        {"seed", "Data set: default or bench.", "NAME", "default"},
        {"same-title-projects", "Add projects 1009 and 1010, both titled 期末作文, with the same students and file names."},
        {"bench-reports", "Reports of the bench project.", "N", "1000"},
        {"bench-size-kb", "Size of each bench PDF in KB.", "K", "200"},
        {"status-for-path", "Answer PATH with HTTP STATUS (repeatable).", "PATH=STATUS"},
        {"fail-report-page", "Fail one report page (repeatable).", "PROJECT:PAGE=STATUS"},
        {"success-false", "Answer PATH with success false and MSG (repeatable).", "PATH=MSG"},
        {"fail-file", "Answer files/NAME with STATUS (repeatable).", "NAME=STATUS"},
        {"drop-file", "Close files/NAME half way through its body (repeatable).", "NAME"},
        {"redirect-file", "Redirect files/NAME HOPS times (repeatable).", "NAME=HOPS"},
        {"flaky-file", "Fail files/NAME TIMES times with STATUS (0: cut body), then serve it (repeatable).",
         "NAME=STATUS:TIMES[:RETRY_AFTER]"},
        {"portal-file", "Redirect files/NAME to a network login page on localhost (repeatable).", "NAME"},
        {"file-delay-ms", "Delay before every PDF body.", "N", "0"},
        {"file-fault",
         "Serve files/NAME with a fault (repeatable): empty-body, html, gzip, unknown-encoding, "
         "no-length, chunked-cut, "
         "short-length, silence, drip, endless-gzip; MS is the drip's pause or the silence.",
         "NAME=FAULT[:MS]"},
        {"project-file-fault", "The same fault on every file of PROJECT (repeatable).", "PROJECT=FAULT[:MS]"},
        {"report-fault",
         "Hostile report list of PROJECT (repeatable): duplicate-ids, duplicate-names, hostile-names, "
         "long-names, huge-total, huge-page, repeated-pages, no-total, low-total.",
         "PROJECT=FAULT"},
        {"huge-project-page", "Page 1 of the project list holds 1,000,000 projects."},
        {"expiring-links", "PDF links work once (403 after); recovery hands out new ones."},
    };
    p.addOptions(options);
    // Ends the process itself on --help, an unknown option or a missing value, so the code below
    // sees only well-formed options.
    p.process(app);

    // An exact text comparison: "localhost" is refused too. The value is only checked here and is
    // not passed to the server.
    if (p.value("host") != QLatin1String("127.0.0.1")) {
        std::fprintf(stderr, "demo_service: only --host 127.0.0.1 is supported\n");
        return 2;
    }
    // The two flags differ only when exactly one option was given; both or neither pass.
    if (p.isSet("tls-cert") != p.isSet("tls-key")) {
        std::fprintf(stderr, "demo_service: --tls-cert and --tls-key go together\n");
        return 2;
    }

    demo::DemoServer server;
    // The bench-reports and bench-size-kb values are read only for the bench seed; with the
    // default seed they have no effect.
    const QString seed = p.value("seed");
    if (seed == QLatin1String("default"))
        server.seedDefault();
    else if (seed == QLatin1String("bench"))
        server.seedBench(p.value("bench-reports").toInt(), p.value("bench-size-kb").toInt());
    else {
        std::fprintf(stderr, "demo_service: unknown --seed %s\n", qPrintable(seed));
        return 2;
    }

    if (p.isSet("same-title-projects"))
        server.setSameTitleProjects(true);

    server.setLatencyMs(p.value("latency-ms").toInt());
    server.setFileDelayMs(p.value("file-delay-ms").toInt());
    for (const QString &a : p.values("status-for-path")) {
        const auto [path, status] = splitPair(a);
        server.setStatusForPath(path, status.toInt());
    }
    for (const QString &a : p.values("fail-report-page")) {
        const auto [key, status] = splitPair(a);
        // "1009:2=500" arrives here as key "1009:2" and status "500"; the last colon then
        // separates project "1009" from page 2.
        const qsizetype colon = key.lastIndexOf(':');
        server.failReportPage(key.left(colon), key.mid(colon + 1).toInt(), status.toInt());
    }
    for (const QString &a : p.values("success-false")) {
        const auto [path, msg] = splitPair(a);
        server.setSuccessFalse(path, msg);
    }
    for (const QString &a : p.values("fail-file")) {
        const auto [name, status] = splitPair(a);
        server.failFile(name, status.toInt());
    }
    for (const QString &name : p.values("drop-file"))
        server.dropFileMidBody(name);
    for (const QString &a : p.values("flaky-file")) {
        const auto [name, value] = splitPair(a);
        // "a.pdf=503:2:5" means status 503, two times, retry-after "5". The last section runs to
        // the end of the value, so a retry-after text with colons of its own, such as an HTTP
        // date, stays whole. Left out, it is empty.
        server.failFileTimes(name, value.section(':', 0, 0).toInt(), value.section(':', 1, 1).toInt(),
                             value.section(':', 2).toUtf8());
    }
    for (const QString &name : p.values("portal-file"))
        server.sendFileToPortal(name);
    for (const QString &a : p.values("redirect-file")) {
        const auto [name, hops] = splitPair(a);
        server.redirectFile(name, hops.toInt());
    }
    // Both options share one syntax and differ only in the setter at the end, where the target is
    // a file name or a project.
    for (const QString &option : {QStringLiteral("file-fault"), QStringLiteral("project-file-fault")}) {
        for (const QString &a : p.values(option)) {
            const auto [target, value] = splitPair(a);
            const auto fault = demo::fileFaultFromName(value.section(':', 0, 0));
            // An unknown fault name stops the program before the server starts, so a mistyped
            // switch cannot pass for a run with the fault active.
            if (!fault) {
                std::fprintf(stderr, "demo_service: unknown fault in --%s %s\n", qPrintable(option),
                             qPrintable(a));
                return 2;
            }
            // "a.pdf=drip:250" gives 250; without the ":MS" part the section is empty and 0 is
            // passed on.
            const int ms = value.section(':', 1).toInt();
            if (option == QLatin1String("file-fault"))
                server.setFileFault(target, *fault, ms);
            else
                server.setProjectFileFault(target, *fault, ms);
        }
    }
    for (const QString &a : p.values("report-fault")) {
        const auto [project, name] = splitPair(a);
        // Report faults take no ":MS" part, so the whole value is looked up as the name.
        const auto fault = demo::reportFaultFromName(name);
        if (!fault) {
            std::fprintf(stderr, "demo_service: unknown fault in --report-fault %s\n", qPrintable(a));
            return 2;
        }
        server.setReportFault(project, *fault);
    }
    server.setHugeProjectPage(p.isSet("huge-project-page"));
    server.setExpiringLinks(p.isSet("expiring-links"));
    if (p.isSet("tls-cert"))
        server.enableTls(p.value("tls-cert"), p.value("tls-key"));
    if (p.isSet("link-base"))
        server.setLinkBase(p.value("link-base"));

    try {
        // The returned port is the one to print, since with --port 0 the number is not known
        // before the start.
        const int port = server.start(p.value("port").toInt());
        std::printf("LISTENING %d\n", port);
        // Output to a pipe is normally buffered in full, and main() soon blocks in sigwait();
        // without the flush a parent process waiting for the LISTENING line would not get it. The
        // readable message goes to stderr, so stdout carries just that one line.
        std::fflush(stdout);
        std::fprintf(stderr, "demo_service: %s (account demo / demo123)\n", qPrintable(server.baseUrl()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    int sig = 0;
    // The main thread sleeps here and runs no Qt event loop. Which signal arrived makes no
    // difference, and stop() runs as ordinary code rather than inside a signal handler, where
    // locking or allocating would not be allowed.
    sigwait(&stopSignals, &sig);
    server.stop();
    return 0;
}
