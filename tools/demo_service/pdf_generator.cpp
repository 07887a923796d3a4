#include "pdf_generator.h"

#include "demo_server.h"

#include <algorithm>
#include <cstring>

namespace demo {

namespace {

// Padding is readable text lines so a truncated file is easy to spot in a hex dump.
constexpr char kPadLine[] = "% demo padding 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ\n";
constexpr qint64 kPadLineLen = sizeof(kPadLine) - 1;

QByteArray pdfSafeText(const QString &title) {
    // The base-14 font knows Latin only; anything else would need an embedded font.
    QByteArray out;
    for (QChar c : title) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7f && u != '(' && u != ')' && u != '\\')
            out += char(u);
        else
            out += '_';
    }
    return out.left(80);
}

// The caption's characters a CID font can take here: the Basic Multilingual Plane without
// control characters, at most 40 of them.
QString captionText(const QString &caption) {
    QString out;
    for (QChar c : caption) {
        if (c.isSurrogate() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        out += c;
    }
    return out.left(40);
}

// Each character as its UTF-16 code in four hex digits: the font's codes.
QByteArray hexCodes(const QString &text) {
    QByteArray out;
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out;
}

// Maps every two-byte code to the character of the same number, for the high bytes in use.
QByteArray identityToUnicode(const QString &text) {
    QList<int> highs;
    for (QChar c : text)
        if (!highs.contains(c.unicode() >> 8))
            highs << (c.unicode() >> 8);
    std::sort(highs.begin(), highs.end());
    QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
                      QByteArray::number(highs.size()) + " beginbfrange\n";
    for (int high : highs) {
        const QByteArray h = QByteArray::number(high, 16).rightJustified(2, '0').toUpper();
        cmap += "<" + h + "00> <" + h + "FF> <" + h + "00>\n";
    }
    cmap += "endbfrange\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

} // namespace

PdfLayout::PdfLayout(const QString &title, qint64 size, const QString &caption)
    : text_(pdfSafeText(title)), caption_(captionText(caption)) {
    // The tail's length depends on the digits of the offsets, which depend on the padding:
    // a few rounds settle it.
    build(0);
    for (int round = 0; round < 4 && this->size() != size; ++round) {
        const qint64 fixed = this->size() - padding_;
        build(std::max<qint64>(0, size - fixed));
    }
}

void PdfLayout::build(qint64 padding) {
    padding_ = padding;
    const bool captioned = !caption_.isEmpty();
    QByteArray content = "BT /F1 18 Tf 72 760 Td (" + text_ + ") Tj ET\n";
    if (captioned)
        content += "BT /F2 18 Tf 72 720 Td <" + hexCodes(caption_) + "> Tj ET\n";
    QList<qint64> offsets;
    head_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    auto object = [&](const QByteArray &body) {
        offsets << head_.size();
        head_ += QByteArray::number(offsets.size()) + " 0 obj\n" + body;
    };
    object("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R" +
           QByteArray(captioned ? " /F2 6 0 R" : "") + " >> >> >>\nendobj\n");
    object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "endstream\nendobj\n");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n");
    if (captioned) {
        // Not embedded: a viewer draws the glyphs with a font of its own choosing.
        object("<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /Identity-H "
               "/DescendantFonts [7 0 R] /ToUnicode 9 0 R >>\nendobj\n");
        object("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo "
               "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R "
               "/DW 1000 >>\nendobj\n");
        object("<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] "
               "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>\nendobj\n");
        const QByteArray cmap = identityToUnicode(caption_);
        object("<< /Length " + QByteArray::number(cmap.size()) + " >>\nstream\n" + cmap +
               "endstream\nendobj\n");
    }
    object("<< /Length " + QByteArray::number(padding) + " >>\nstream\n");

    const QByteArray afterPadding = "\nendstream\nendobj\n";
    const qint64 xrefAt = head_.size() + padding + afterPadding.size();
    tail_ = afterPadding + "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qint64 off : offsets)
        tail_ += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    tail_ += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
             QByteArray::number(xrefAt) + "\n%%EOF\n";
}

void PdfLayout::read(qint64 offset, char *out, qint64 len) const {
    while (len > 0) {
        qint64 n = 0;
        if (offset < head_.size()) {
            n = std::min(len, head_.size() - offset);
            std::memcpy(out, head_.constData() + offset, size_t(n));
        } else if (offset < head_.size() + padding_) {
            const qint64 p = offset - head_.size();
            n = std::min({len, padding_ - p, kPadLineLen - p % kPadLineLen});
            std::memcpy(out, kPadLine + p % kPadLineLen, size_t(n));
        } else {
            const qint64 t = offset - head_.size() - padding_;
            n = std::min(len, tail_.size() - t);
            if (n <= 0)
                return; // past the end: callers stay within size()
            std::memcpy(out, tail_.constData() + t, size_t(n));
        }
        offset += n;
        out += n;
        len -= n;
    }
}

QByteArray PdfLayout::bytes() const {
    QByteArray all(size(), Qt::Uninitialized);
    read(0, all.data(), all.size());
    return all;
}

QByteArray makePdf(const QString &title, qint64 size, const QString &caption) {
    return PdfLayout(title, size, caption).bytes();
}

} // namespace demo
