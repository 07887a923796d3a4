#include "widgets/theme.h"

#include <QPalette>

#include <QIcon>

#include <QPushButton>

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
    // Teal instead of the platform's blue for ticks, selected entries and selected text.
    QPalette palette = app.palette();
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(palette);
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

QString textStyle(int size, bool bold) {
    return QStringLiteral("font-size:%1px;color:%2;%3")
        .arg(size)
        .arg(css(text), bold ? QStringLiteral("font-weight:bold;") : QString());
}

QPushButton *iconButton(const QIcon &icon, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(40, 34);
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                         "QPushButton:hover{background:%1;border-radius:6px;}")
                              .arg(css(accentPale)));
    return button;
}

QPushButton *settingsEntry(QWidget *parent) {
    auto *button = new QPushButton(QStringLiteral("系统设置"), parent);
    button->setObjectName(QStringLiteral("settingsEntry"));
    button->setIcon(QIcon(picture(iconPath, 18)));
    button->setIconSize(QSize(18, 18));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;%1}").arg(textStyle(14)));
    return button;
}

} // namespace Theme
