// A one-page PDF whose size is chosen by the caller. The document is built from a small head
// (catalog, page, font, text), a padding stream that no page refers to, and a tail (xref with
// exact offsets, trailer), so a file of hundreds of megabytes is produced piece by piece
// without ever being held in memory. A caption (the student's name of a report) is a second
// line of text in any script: two-byte codes of a CID font whose ToUnicode map gives the
// characters back, so text extraction (pdftotext) reads it as written.
#pragma once

#include <QByteArray>
#include <QString>

namespace demo {

class PdfLayout {
public:
    // size: the wanted total; the smallest valid document when size is below it. Without a
    // caption the document is exactly what it was before captions existed.
    PdfLayout(const QString &title, qint64 size, const QString &caption = {});

    qint64 size() const { return head_.size() + padding_ + tail_.size(); }
    // Copies `len` bytes starting at `offset` (both within size()) into out.
    void read(qint64 offset, char *out, qint64 len) const;
    QByteArray bytes() const; // the whole document; for small sizes only

private:
    void build(qint64 padding);

    QByteArray text_;
    QString caption_;
    QByteArray head_;
    qint64 padding_ = 0;
    QByteArray tail_;
};

} // namespace demo
