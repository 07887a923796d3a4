// bench_service: the demo service's API with the bench data set, whose PDF links point at
// another server (nginx in the download benchmark) that serves the files this program writes.
// So the client and curl fetch the same bytes from a server that costs next to nothing.
//
//   bench_service --reports N --size-kb K --files-dir DIR --file-base http://127.0.0.1:P/
//
// Writes DIR/files/r<id>.pdf (kept when already of the right size), prints "LISTENING <port>"
// and serves until SIGINT or SIGTERM.
#include "demo_server.h"
#include "pdf_generator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

bool writeFile(const QString &path, const QString &name, qint64 size) {
    const demo::PdfLayout layout(name, size);
    if (QFileInfo(path).size() == layout.size())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 offset = 0; offset < layout.size(); offset += buffer.size()) {
        const qint64 n = std::min<qint64>(buffer.size(), layout.size() - offset);
        layout.read(offset, buffer.data(), n);
        if (file.write(buffer.constData(), n) != n)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription("The bench data set with its PDF links on another server.");
    p.addHelpOption();
    p.addOptions({{"reports", "Reports of project 9001.", "N", "2000"},
                  {"size-kb", "Size of each PDF in KB.", "K", "200"},
                  {"files-dir", "Where the PDFs are written (as files/r<id>.pdf).", "DIR"},
                  {"file-base", "Base address of the server of files-dir.", "URL"}});
    p.process(app);
    if (!p.isSet("files-dir") || !p.isSet("file-base")) {
        std::fprintf(stderr, "bench_service: --files-dir and --file-base are needed\n");
        return 2;
    }
    const qint64 bytes = p.value("size-kb").toLongLong() * 1024;
    const QString filesDir = QDir(p.value("files-dir")).absoluteFilePath("files");
    QString fileBase = p.value("file-base");
    if (!fileBase.endsWith('/'))
        fileBase += '/';
    QDir().mkpath(filesDir);

    demo::DemoServer server;
    server.seedBench(p.value("reports").toInt(), p.value("size-kb").toInt()); // teacher and project
    demo::ReportOptions options;
    options.pdfBytes = bytes;
    options.schools = {QStringLiteral("一中"), QStringLiteral("二中")};
    options.classes = {QStringLiteral("一班"), QStringLiteral("二班"), QStringLiteral("三班")};
    QJsonArray reports = server.makeReports("9001", p.value("reports").toInt(), options);
    for (qsizetype i = 0; i < reports.size(); ++i) {
        QJsonObject report = reports.at(i).toObject();
        QJsonObject pdf = report.value("pdfFile").toObject();
        const QString name = pdf.value("linkUrl").toString().section('/', -1);
        if (!writeFile(filesDir + '/' + name, name, bytes)) {
            std::fprintf(stderr, "bench_service: cannot write %s\n", qPrintable(filesDir + '/' + name));
            return 1;
        }
        pdf.insert("linkUrl", fileBase + "files/" + name); // absolute links are passed through
        report.insert("pdfFile", pdf);
        reports[i] = report;
    }
    server.setReports("9001", reports);

    const int port = server.start();
    std::printf("LISTENING %d\n", port);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
    return 0;
}
