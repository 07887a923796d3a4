#include "core/merge/pdf_merge.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <qpdf/ClosedFileInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>
#include <vector>

namespace merge {

namespace {

// qpdf takes file names in UTF-8 on Windows and in the file system's encoding elsewhere.
std::string nativeName(const QString &path) {
#ifdef Q_OS_WIN
    return path.toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

QString text(const std::string &s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// qpdf's output into a Qt device (the temporary file of a QSaveFile).
class DevicePipeline : public Pipeline {
public:
    explicit DevicePipeline(QIODevice &device) : Pipeline("merged document", nullptr), m_device(device) {}
    void write(unsigned char const *data, size_t length) override {
        const qint64 wanted = qint64(length);
        if (m_device.write(reinterpret_cast<const char *>(data), wanted) != wanted)
            throw FileError(m_device.errorString());
    }
    void finish() override {}

private:
    QIODevice &m_device;
};

// A page without content of the last page's size (A4 when that page names no usable one).
QPDFPageObjectHelper blankPageLike(QPDF &out, QPDFPageObjectHelper &last) {
    QPDFObjectHandle::Rectangle box(0, 0, 595, 842);
    QPDFObjectHandle media = last.getMediaBox();
    if (media.isRectangle())
        box = media.getArrayAsRectangle();
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(box));
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&out, std::string()));
    return QPDFPageObjectHelper(out.makeIndirectObject(page));
}

} // namespace

OpenedReport openReport(const QString &path) {
    OpenedReport opened;
    const QFileInfo info(path);
    if (!info.isFile()) {
        opened.problem = QStringLiteral("文件不存在");
        return opened;
    }
    if (!info.isReadable()) {
        opened.problem = QStringLiteral("文件无法读取");
        return opened;
    }
    auto pdf = std::make_shared<QPDF>();
    try {
        pdf->setSuppressWarnings(true);
        // A report that needs mending is not printed as if it were whole.
        pdf->setAttemptRecovery(false);
        auto source = std::make_shared<ClosedFileInputSource>(nativeName(path).c_str());
        source->stayOpen(true);
        pdf->processInputSource(source);
        const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        // What the reading of the structure warns about (a trailer's /Size that does not match,
        // as pdfunite writes it) leaves the pages whole: those warnings are dropped.
        pdf->getWarnings();
        // Every object and every stream read and decoded once, into nothing: a broken one shows
        // up now, as an exception or as a warning about data that cannot be decoded.
        Pl_Discard discard;
        QPDFWriter reading(*pdf);
        reading.setOutputPipeline(&discard);
        reading.setCompressStreams(false);
        reading.setDecodeLevel(qpdf_dl_generalized);
        reading.write();
        source->stayOpen(false);
        if (pdf->anyWarnings()) {
            const std::vector<QPDFExc> warnings = pdf->getWarnings();
            opened.problem = QStringLiteral("PDF 已损坏：") + text(warnings.front().getMessageDetail());
        } else if (pages.empty()) {
            opened.problem = QStringLiteral("PDF 中没有页面");
        } else {
            opened.pages = int(pages.size());
        }
    } catch (const QPDFExc &e) {
        opened.problem = QStringLiteral("PDF 已损坏：") + text(e.getMessageDetail());
    } catch (const QPDFSystemError &e) {
        opened.problem = QStringLiteral("文件无法读取：") + text(e.getDescription());
    } catch (const std::exception &e) {
        opened.problem = QStringLiteral("PDF 无法读取：") + QString::fromUtf8(e.what());
    }
    if (opened.problem.isEmpty())
        opened.pdf = std::move(pdf);
    return opened;
}

WrittenDocument writeMerged(const QList<std::shared_ptr<QPDF>> &reports, bool blankAfterOdd,
                            const QString &target) {
    WrittenDocument written;
    QSaveFile file(target);
    QString failure;
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.emptyPDF();
        QPDFPageDocumentHelper document(out);
        for (const std::shared_ptr<QPDF> &report : reports) {
            std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*report).getAllPages();
            for (QPDFPageObjectHelper &page : pages) {
                document.addPage(page, false);
                ++written.pages;
            }
            if (blankAfterOdd && pages.size() % 2 == 1) {
                document.addPage(blankPageLike(out, pages.back()), false);
                ++written.pages;
                ++written.blankPages;
            }
        }
        if (!file.open(QIODevice::WriteOnly))
            throw FileError(file.errorString());
        DevicePipeline device(file);
        QPDFWriter writer(out);
        writer.setOutputPipeline(&device);
        writer.write();
    } catch (const FileError &e) {
        failure = e.text();
    } catch (const QPDFExc &e) {
        failure = text(e.getMessageDetail());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty() && !file.commit())
        failure = file.errorString();
    if (!failure.isEmpty())
        throw FileError(QStringLiteral("合并文件无法写入：%1（%2）").arg(target, failure));
    return written;
}

} // namespace merge
