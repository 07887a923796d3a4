// A one-page PDF whose size is chosen by the caller. The document is built from a small head
// (catalog, page, font, text), a padding stream that no page refers to, and a tail (xref with
// exact offsets, trailer), so a file of hundreds of megabytes is produced piece by piece
// without ever being held in memory.
#pragma once

#include <QByteArray>
#include <QString>

namespace demo {

class PdfLayout {
public:
    // size: the wanted total; the smallest valid document when size is below it.
    PdfLayout(const QString &title, qint64 size);

    qint64 size() const { return head_.size() + padding_ + tail_.size(); }
    // Copies `len` bytes starting at `offset` (both within size()) into out.
    void read(qint64 offset, char *out, qint64 len) const;
    QByteArray bytes() const; // the whole document; for small sizes only

private:
    void build(qint64 padding);

    QByteArray text_;
    QByteArray head_;
    qint64 padding_ = 0;
    QByteArray tail_;
};

} // namespace demo
