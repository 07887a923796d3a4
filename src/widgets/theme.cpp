#include "widgets/theme.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>

static void registerAssets() { Q_INIT_RESOURCE(assets); }

namespace Theme {

void initResources() {
    static bool done = false;
    if (!done) {
        registerAssets();
        done = true;
    }
}

void apply(QApplication &app) {
    initResources();
    QFont font = app.font();
    const QStringList families = QFontDatabase::families();
    for (const QString &family : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")}) {
        if (families.contains(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPixelSize(14);
    app.setFont(font);
}

QString css(const QColor &color) { return color.name(QColor::HexRgb); }

QPixmap picture(const QString &path, int height) {
    const QPixmap source(path);
    if (source.isNull())
        return source;
    return source.scaledToHeight(height, Qt::SmoothTransformation);
}

QPixmap tinted(const QString &path, int height, const QColor &color) {
    QPixmap pix = picture(path, height);
    if (pix.isNull())
        return pix;
    QPainter p(&pix);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pix.rect(), color);
    return pix;
}

} // namespace Theme
