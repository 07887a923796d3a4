/*
 * Holds the program's look in one place: the application's font and palette, pictures scaled or
 * tinted for icons, and functions that write style sheets for widgets. Most of the style functions
 * put colours through css() and the text part through textRules(), then replace the widget's whole
 * sheet, so a second style call on the same widget discards the first. Those that go through
 * setOwnRules(), or build a "#name" selector themselves, need the object name set beforehand.
 * apply() is for the application as a whole and registers the picture resources first.
 */
#include "widgets/theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

// Kept outside the namespace: Q_INIT_RESOURCE declares a function of the resource file, and within
// a namespace that declaration would name a different function and fail to link.
static void registerAssets() {
    Q_INIT_RESOURCE(assets);
}

namespace Theme {

namespace {

// Returns bare declarations without a selector. Each ends in a semicolon, so callers can put them
// inside a rule or add more behind them.
QString textRules(int size, bool bold = false, const QColor &color = text) {
    return QStringLiteral("font-size:%1px;color:%2;%3")
        .arg(size)
        .arg(css(color), bold ? QStringLiteral("font-weight:bold;") : QString());
}

// "#name{rules}": a rule for the widget itself and not for its children.
void setOwnRules(QWidget *widget, const QString &rules) {
    // An empty name would produce the selector "#", which matches nothing. A name changed later
    // also loses the rules, because the selector keeps the old one.
    Q_ASSERT(!widget->objectName().isEmpty());
    widget->setStyleSheet(QStringLiteral("#%1{%2}").arg(widget->objectName(), rules));
}

} // namespace

void initResources() {
    // Makes later calls do nothing, so code that needs the pictures without apply() can call this
    // itself.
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
    // The first installed family in this order is taken; with neither installed the platform's own
    // family stays.
    for (const QString &family : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")}) {
        if (families.contains(family)) {
            font.setFamily(family);
            break;
        }
    }
    // In pixels, the unit the style sheets here use, so unstyled text matches text styled at 14px.
    font.setPixelSize(14);
    app.setFont(font);
    // Teal instead of the platform's blue for ticks, selected entries and selected text.
    QPalette palette = app.palette();
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(palette);
}

QString css(const QColor &color) {
    // HexRgb drops the alpha, so only opaque colours use the short form. Black with alpha 128
    // becomes rgba(0,0,0,128).
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QPixmap picture(const QString &path, int height) {
    const QPixmap source(path);
    // A picture that cannot be loaded comes back null, which tinted() tests for. Otherwise the
    // width follows the proportions: 48x24 asked for at height 12 gives 24x12.
    if (source.isNull())
        return source;
    return source.scaledToHeight(height, Qt::SmoothTransformation);
}

QPixmap tinted(const QString &path, int height, const QColor &color) {
    // Made once per picture, height and colour and then shared. An icon drawn from a pixmap
    // leaves its scaled and state variants in QPixmapCache under the pixmap's cache key: a
    // fresh pixmap for every row of every reload left new entries each time (about 17 KB a
    // reload of the history screen, until the cache's 10 MB were full).
    static QHash<QString, QPixmap> made; // the UI thread's; a handful of entries
    // The colour goes in with its alpha, so shades that differ only in opacity get entries of
    // their own. Opaque black at height 18 ends the key with "@18#ff000000".
    const QString key = path + QLatin1Char('@') + QString::number(height) + QLatin1Char('#') +
                        QString::number(color.rgba(), 16);
    if (const auto it = made.constFind(key); it != made.cend())
        return *it;
    QPixmap pix = picture(path, height);
    if (!pix.isNull()) {
        QPainter p(&pix);
        // SourceIn keeps the picture's own transparency and replaces its colours, so the shape
        // survives in the new colour. A picture without transparent parts would become a plain
        // rectangle.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pix.rect(), color);
    }
    // A null pixmap is stored too, so a path that failed is not read again. The painter has ended
    // with its block, before the pixmap is copied into the table.
    made.insert(key, pix);
    return pix;
}

QString countHtml(const QString &completed, const QString &total) {
    // The result is rich text, so both parts are escaped. One arg() call fills the three markers
    // together; with chained calls a "%" and digit inside completed could be taken for a marker.
    return QStringLiteral("<span style='color:%1;font-weight:bold'>%2</span>/%3")
        .arg(css(accent), completed.toHtmlEscaped(), total.toHtmlEscaped());
}

void setTextStyle(QWidget *widget, int size, bool bold, const QColor &color) {
    // Rules without a selector reach the widget's children as well, which suits labels better than
    // containers.
    widget->setStyleSheet(textRules(size, bold, color));
}

void setBackground(QWidget *screen, const QColor &color) {
    // A subclass of QWidget does not paint a style sheet background by itself; this attribute
    // makes Qt draw it.
    screen->setAttribute(Qt::WA_StyledBackground);
    setOwnRules(screen, QStringLiteral("background:%1;").arg(css(color)));
}

void setCardStyle(QWidget *card) {
    setOwnRules(card, QStringLiteral("background:white;border-radius:8px;"));
}

void setRecordRowStyle(QWidget *row) {
    setOwnRules(row, QStringLiteral("background:white;border-bottom:1px solid %1;").arg(css(divider)));
}

QFrame *dividerLine(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(css(divider)));
    return line;
}

void setTransparentScroll(QScrollArea *scroll, QWidget *content) {
    // The scroll area and its content paint separately, so both must be transparent for the
    // screen's colour to show. content needs an object name.
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    setOwnRules(content, QStringLiteral("background:transparent;"));
}

QLabel *addSectionTitle(QBoxLayout *row, const QString &title, QWidget *parent) {
    auto *marker = new QFrame(parent);
    // The radius of 2 set below is half the width of 4, which rounds the bar's ends completely.
    marker->setFixedSize(4, 18);
    marker->setStyleSheet(QStringLiteral("background:%1;border-radius:2px;").arg(css(accent)));
    row->addWidget(marker);
    auto *label = new QLabel(title, parent);
    setTextStyle(label, 18, true);
    row->addWidget(label);
    return label;
}

void setInputStyle(QWidget *box, const QString &padding) {
    // The widget's own class becomes the selector, so a QLineEdit gets "QLineEdit{...}" and
    // children of other types do not draw the border again. The arrow rules below need the class
    // to be exactly QComboBox.
    const QString type = QString::fromLatin1(box->metaObject()->className());
    QString sheet = QStringLiteral("%1{background:white;border:1px solid %2;border-radius:4px;padding:%3;%4}")
                        .arg(type, css(border), padding, textRules(14));
    // A field that cannot be used looks so: grey, its text faded (white read as editable).
    sheet += QStringLiteral("%1:disabled{background:%2;color:%3;border-color:%4;}")
                 .arg(type, css(disabledFill), css(disabledText), css(divider));
    // The drop-down's arrow: a grey chevron (a style sheet cannot draw a triangle of borders:
    // that came out as a grey bar).
    if (type == QLatin1String("QComboBox"))
        sheet += QStringLiteral("QComboBox::drop-down{border:none;width:24px;}"
                                "QComboBox::down-arrow{image:url(:/images/icon_chevron_down.png);"
                                "width:12px;height:8px;}");
    box->setStyleSheet(sheet);
}

void setFieldLabelStyle(QLabel *label) {
    // Bare declarations cannot stand beside a rule with a selector, so the text rules are wrapped
    // in QLabel{} to allow the :disabled rule.
    label->setStyleSheet(QStringLiteral("QLabel{%1}QLabel:disabled{color:%2;}")
                             .arg(textRules(14, false, secondaryText), css(disabledText)));
}

void setPrimaryButtonStyle(QPushButton *button, int fontSize, int radius, const QString &padding) {
    // Successive arg() calls fill the lowest markers left: accent, radius and font size take %1 to
    // %3, and the last call takes %4 to %6. An empty padding leaves the declaration out instead of
    // writing one without a value.
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton{background:%1;color:white;border:none;border-radius:%2px;font-size:%3px;%4}"
            "QPushButton:hover{background:%5;}"
            "QPushButton:disabled{background:%6;}")
            .arg(css(accent))
            .arg(radius)
            .arg(fontSize)
            .arg(padding.isEmpty() ? QString() : QStringLiteral("padding:%1;").arg(padding),
                 css(accent.darker(110)), css(accentFaded)));
}

void setSecondaryButtonStyle(QPushButton *button, const QString &padding) {
    // A marker used twice gets the same value in both places: %2 colours text and border alike,
    // and so does %4 for the disabled state.
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton{background:%1;color:%2;border:1px solid %2;border-radius:4px;font-size:14px;%3}"
            "QPushButton:disabled{color:%4;border-color:%4;}")
            .arg(css(accentPale), css(accent),
                 padding.isEmpty() ? QString() : QStringLiteral("padding:%1;").arg(padding),
                 css(accentMuted)));
}

void setPaleButtonStyle(QPushButton *button) {
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:6px;font-size:14px;}"
                       "QPushButton:hover{background:%3;}")
            .arg(css(accentPale), css(accent), css(accentHover)));
}

void setPlainButtonStyle(QPushButton *button) {
    button->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;border:1px solid %2;background:white;border-radius:4px;"
                       "font-size:14px;padding:7px 16px;}")
            .arg(css(text), css(border)));
}

void setTextButtonStyle(QPushButton *button, const QColor &color, bool bold) {
    // %2 stands directly before "padding" because the bold part brings its own semicolon and
    // vanishes when it is not wanted.
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton{color:%1;border:none;background:transparent;font-size:15px;%2padding:6px 14px;}")
            .arg(css(color), bold ? QStringLiteral("font-weight:bold;") : QString()));
}

void setLinkButtonStyle(QPushButton *button) {
    button->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;border:none;background:transparent;font-size:14px;"
                       "text-align:left;padding:2px;}")
            .arg(css(accent)));
}

QPushButton *iconButton(const QIcon &icon, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Around the 24-pixel icon this leaves 8 pixels on the left and right and 5 above and below,
    // which the hover background fills.
    button->setFixedSize(40, 34);
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                         "QPushButton:hover{background:%1;border-radius:6px;}")
                              .arg(css(accentPale)));
    return button;
}

void keepWidthForTexts(QPushButton *button, const QStringList &texts) {
    // Applies the style sheet before measuring; without it the size hint could come from the
    // unstyled font and padding. For the same reason the button's style must be set before this
    // function is called.
    button->ensurePolished();
    const QString shown = button->text();
    // The widest text decides: hints of 60 and 96 pixels fix the width at 96. An empty list would
    // fix it at 0, so at least one text is needed.
    int width = 0;
    for (const QString &text : texts) {
        button->setText(text);
        width = qMax(width, button->sizeHint().width());
    }
    // Measuring went through the button's real text, so the one it showed is put back.
    button->setText(shown);
    button->setFixedWidth(width);
}

QPushButton *settingsEntry(QWidget *parent) {
    auto *button = new QPushButton(QStringLiteral("系统设置"), parent);
    button->setObjectName(QStringLiteral("settingsEntry"));
    button->setIcon(QIcon(picture(iconPath, 18)));
    button->setIconSize(QSize(18, 18));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton{border:none;background:transparent;%1}").arg(textRules(14)));
    return button;
}

void setDialogStyle(QDialog *dialog) {
    // A border of its own: without a window manager's frame a white dialog melts into the
    // white cards behind it.
    dialog->setAttribute(Qt::WA_StyledBackground);
    // Child dialogs inherit their parent's sheet, so a QDialog opened with this one as parent gets
    // the same background and border.
    dialog->setStyleSheet(
        QStringLiteral("QDialog{background:white;border:1px solid %1;}").arg(css(dialogBorder)));
}

void setProgressBarStyle(QProgressBar *bar) {
    bar->setStyleSheet(QStringLiteral("QProgressBar{background:%1;border:none;border-radius:4px;}"
                                      "QProgressBar::chunk{background:%2;border-radius:4px;}")
                           .arg(css(accentPale), css(accent)));
}

void setSignInBackground(QWidget *body) {
    body->setAttribute(Qt::WA_StyledBackground);
    // The gradient's coordinates are fractions of the widget's box, so it runs from the top left
    // to the bottom right corner at any size.
    setOwnRules(body, QStringLiteral("background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %1, stop:1 %2);")
                          .arg(css(accentPale), css(brandPale)));
}

void setSignInCardStyle(QWidget *card) {
    // One sheet on the card styles the fields and check boxes in it by type and the button by the
    // name "loginButton", so renaming that button loses its look. Of rules with equal weight the
    // last wins: :disabled stands after :hover, so a disabled button under the mouse keeps the
    // plain colour.
    card->setStyleSheet(
        QStringLiteral("#%1{background:white;border-radius:12px;}"
                       "QLineEdit{background:%2;border:none;border-radius:8px;padding:0 14px;font-size:15px;"
                       "min-height:46px;lineedit-password-character:8226;}"
                       "QCheckBox{font-size:14px;color:%3;}"
                       "#loginButton{background:%4;color:white;font-size:16px;border:none;border-radius:8px;}"
                       "#loginButton:hover{background:%5;}"
                       "#loginButton:disabled{background:%4;}")
            .arg(card->objectName(), css(fieldBackground), css(secondaryText), css(brand),
                 css(brand.darker(108))));
}

void setTopBarStyle(QWidget *bar, const QColor &background) {
    bar->setAttribute(Qt::WA_StyledBackground);
    setOwnRules(
        bar, QStringLiteral("background:%1;border-bottom:1px solid %2;").arg(css(background), css(divider)));
}

void setTopBarEntryStyle(QPushButton *entry, const QColor &color) {
    entry->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;font-size:16px;border:none;background:transparent;padding:4px;}"
                       "QPushButton:hover{text-decoration:underline;}")
            .arg(css(color)));
}

void setSnackBarStyle(QWidget *bar) {
    // The names match those SnackBar gives its buttons. A name selector outweighs the QPushButton
    // rule, so the dismiss button gets 18px and not 14px.
    bar->setStyleSheet(
        QStringLiteral("#%1{background:%2;border-radius:4px;}"
                       "QLabel{color:white;font-size:14px;}"
                       "QPushButton{border:none;background:transparent;font-size:14px;padding:4px 8px;}"
                       "#snackAction,#snackSecondAction{color:%3;font-weight:bold;}"
                       "#snackDismiss{color:white;font-size:18px;}")
            .arg(bar->objectName(), css(snackBackground), css(accent)));
}

void setToastStyle(QWidget *toast) {
    toast->setStyleSheet(QStringLiteral("#%1{background:%2;border-radius:18px;}"
                                        "QLabel{color:white;font-size:14px;}")
                             .arg(toast->objectName(), css(toastBackground)));
}

void setPageTotalStyle(QLabel *label) {
    // The margin can follow directly because textRules() ends with a semicolon.
    label->setStyleSheet(QStringLiteral("%1margin-right:6px;").arg(textRules(14)));
}

void setPageArrowStyle(QPushButton *arrow, int fontSize, bool bold) {
    // Disabled changes only the text colour and hover only the background, so the two rules do not
    // compete.
    arrow->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;%1}"
                                        "QPushButton:disabled{color:%2;}"
                                        "QPushButton:hover{background:%3;border-radius:4px;}")
                             .arg(textRules(fontSize, bold), css(disabledText), css(accentPale)));
}

void setPageEntryStyle(QPushButton *entry, bool current, const QColor &currentColor) {
    // The state is fixed in the sheet: when the current page changes, both the old and the new
    // entry must be styled again. currentColor has no effect while current is false.
    entry->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;%1}"
                                        "QPushButton:hover{background:%2;border-radius:4px;}")
                             .arg(textRules(14, current, current ? currentColor : text), css(accentPale)));
}

} // namespace Theme
