// Paints the pictures of assets/images with QPainter, so they need no drawing tool and no
// SVG module at run time. Run once; the PNGs are committed. With --app-icons it writes the
// application icon into the packaging folder instead.
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

const QColor accent("#0CC3B3");
const QColor teal("#00BFA5");
const QColor red("#F56C6C");
const QColor grey("#606266");

QPen pen(const QColor &c, qreal w) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

bool save(const QString &dir, const QString &name, int w, int h,
          const std::function<void(QPainter &)> &draw) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    const bool ok = img.save(QDir(dir).filePath(name));
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(name));
    return ok;
}

// A sheet of paper with a folded corner, as used by several pictures.
QPainterPath sheet(const QRectF &r, qreal fold) {
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    return path;
}

QPainterPath folder(const QRectF &r) {
    QPainterPath path;
    const qreal tab = r.height() * 0.18;
    path.moveTo(r.left(), r.top() + tab);
    path.lineTo(r.left(), r.bottom());
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.right(), r.top() + tab * 1.6);
    path.lineTo(r.left() + r.width() * 0.48, r.top() + tab * 1.6);
    path.lineTo(r.left() + r.width() * 0.40, r.top());
    path.lineTo(r.left() + 4, r.top());
    path.closeSubpath();
    return path;
}

// The product mark, a corrected essay sheet on a teal tile, on a 128 x 128 canvas. It is the
// login header picture and, at every size, the application icon.
void paintMark(QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(teal);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 28, 28);
    p.setBrush(Qt::white);
    p.drawPath(sheet(QRectF(32, 22, 64, 84), 18));
    p.setPen(pen(QColor("#B2EBF2"), 6));
    for (int y : {50, 64, 78})
        p.drawLine(QPointF(42, y), QPointF(78, y));
    p.setPen(pen(QColor("#F56C6C"), 8));
    p.drawPolyline(QPolygonF({QPointF(62, 90), QPointF(74, 100), QPointF(100, 70)}));
}

QImage markImage(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0);
    paintMark(p);
    p.end();
    return img;
}

// The application icon: the freedesktop hicolor PNGs and a Windows .ico holding every size as
// PNG (read by Windows Vista and later).
bool writeAppIcons(const QString &packaging) {
    const QList<int> sizes{16, 24, 32, 48, 64, 128, 256};
    QList<QByteArray> pngs;
    bool ok = true;
    for (int size : sizes) {
        const QImage img = markImage(size);
        const QString folder = QStringLiteral("%1/icons/hicolor/%2x%2/apps").arg(packaging).arg(size);
        QDir().mkpath(folder);
        ok &= img.save(folder + QStringLiteral("/lexoria.png"));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ok &= img.save(&buffer, "PNG");
        pngs << png;
    }
    QByteArray ico;
    QDataStream out(&ico, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(sizes.size());
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const quint8 edge = sizes[i] >= 256 ? 0 : quint8(sizes[i]); // 0 stands for 256
        out << edge << edge << quint8(0) << quint8(0) << quint16(1) << quint16(32) << quint32(pngs[i].size())
            << offset;
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        out.writeRawData(png.constData(), int(png.size()));
    QDir().mkpath(packaging + QStringLiteral("/windows"));
    QFile file(packaging + QStringLiteral("/windows/lexoria.ico"));
    ok &= file.open(QIODevice::WriteOnly) && file.write(ico) == ico.size();
    std::printf("%s application icons under %s\n", ok ? "wrote" : "FAILED", qPrintable(packaging));
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    // make_icons --app-icons packaging: the application icon only.
    if (argc > 2 && QByteArray(argv[1]) == "--app-icons")
        return writeAppIcons(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets/images");
    QDir().mkpath(dir);
    bool ok = true;

    // Header picture: the product mark.
    ok &= save(dir, "login_top.png", 128, 128, paintMark);

    // A QR-code-like mark for the login card's corner.
    ok &= save(dir, "icon_code.png", 70, 70, [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        auto finder = [&](qreal x, qreal y) {
            p.setBrush(accent);
            p.drawRoundedRect(QRectF(x, y, 22, 22), 4, 4);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(x + 4, y + 4, 14, 14));
            p.setBrush(accent);
            p.drawRect(QRectF(x + 7, y + 7, 8, 8));
        };
        finder(4, 4);
        finder(44, 4);
        finder(4, 44);
        p.setBrush(accent);
        const int cells[][2] = {{30, 6},  {30, 18}, {36, 30}, {6, 30},  {18, 30}, {44, 32},
                                {56, 32}, {32, 44}, {44, 44}, {56, 56}, {32, 58}, {44, 58}};
        for (auto &c : cells)
            p.drawRect(QRectF(c[0], c[1], 8, 8));
    });

    // Sign-out: a door with an arrow leaving it.
    ok &= save(dir, "icon_back.png", 64, 64, [](QPainter &p) {
        p.setPen(pen(red, 6));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(30, 10), QPointF(10, 10), QPointF(10, 54), QPointF(30, 54)}));
        p.drawLine(QPointF(24, 32), QPointF(56, 32));
        p.drawPolyline(QPolygonF({QPointF(44, 20), QPointF(56, 32), QPointF(44, 44)}));
    });

    // Back: an arrow pointing left, in the accent colour.
    ok &= save(dir, "icon_y_back.png", 64, 64, [](QPainter &p) {
        p.setPen(pen(accent, 7));
        p.drawLine(QPointF(12, 32), QPointF(54, 32));
        p.drawPolyline(QPolygonF({QPointF(30, 14), QPointF(12, 32), QPointF(30, 50)}));
    });

    // Download: an arrow into a tray.
    ok &= save(dir, "icon_download.png", 64, 64, [](QPainter &p) {
        p.setPen(pen(accent, 6));
        p.drawLine(QPointF(32, 8), QPointF(32, 40));
        p.drawPolyline(QPolygonF({QPointF(18, 28), QPointF(32, 42), QPointF(46, 28)}));
        p.drawPolyline(QPolygonF({QPointF(8, 40), QPointF(8, 56), QPointF(56, 56), QPointF(56, 40)}));
    });

    // Folder, filled in the accent colour.
    ok &= save(dir, "icon_file.png", 64, 64, [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawPath(folder(QRectF(6, 10, 52, 44)));
        p.setBrush(QColor(255, 255, 255, 90));
        p.drawRect(QRectF(6, 24, 52, 3));
    });

    // Open folder.
    ok &= save(dir, "icon_folder_open.png", 64, 64, [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent.darker(115));
        p.drawPath(folder(QRectF(6, 10, 48, 44)));
        p.setBrush(accent);
        QPainterPath front;
        front.moveTo(14, 26);
        front.lineTo(60, 26);
        front.lineTo(52, 54);
        front.lineTo(6, 54);
        front.closeSubpath();
        p.drawPath(front);
    });

    // Settings of the save path: a gear.
    ok &= save(dir, "icon_path.png", 64, 64, [](QPainter &p) {
        p.translate(32, 32);
        p.setPen(Qt::NoPen);
        p.setBrush(grey);
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.rotate(i * 45);
            p.drawRoundedRect(QRectF(-5, -28, 10, 14), 2, 2);
            p.restore();
        }
        p.drawEllipse(QPointF(0, 0), 20, 20);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, 0), 8, 8);
    });

    // Person: head and shoulders.
    ok &= save(dir, "icon_person.png", 64, 64, [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(QPointF(32, 32), 30, 30);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(32, 25), 11, 11);
        QPainterPath body;
        body.moveTo(12, 54);
        body.cubicTo(14, 36, 50, 36, 52, 54);
        body.closeSubpath();
        p.drawPath(body);
    });

    // PDF document.
    ok &= save(dir, "icon_pdf.png", 64, 64, [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#E53935"));
        p.drawPath(sheet(QRectF(10, 4, 44, 56), 14));
        p.setBrush(QColor(255, 255, 255, 110));
        QPainterPath fold;
        fold.moveTo(40, 4);
        fold.lineTo(54, 18);
        fold.lineTo(40, 18);
        fold.closeSubpath();
        p.drawPath(fold);
        QFont f;
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(10, 28, 44, 24), Qt::AlignCenter, "PDF");
    });

    return ok ? 0 : 1;
}
