#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QApplication;
class QBoxLayout;
class QDialog;
class QFrame;
class QIcon;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QWidget;

// Colours, fonts, pictures and the named styles of every screen and shared widget. Screens
// pick a style by name here; no colour or style sheet text is written anywhere else.
namespace Theme {

inline const QColor accent{0x0C, 0xC3, 0xB3};            // #0CC3B3 primary buttons, selection, counts
inline const QColor accentPale{0xE0, 0xF7, 0xFA};        // #E0F7FA secondary backgrounds
inline const QColor accentHover{0xC9, 0xEF, 0xF3};       // #C9EFF3 a pale button under the pointer
inline const QColor accentFaded{0xA0, 0xE3, 0xDD};       // #A0E3DD a primary button while it cannot be used
inline const QColor accentMuted{0xA0, 0xCF, 0xCB};       // #A0CFCB a secondary button while it cannot be used
inline const QColor pageBackground{0xF0, 0xF7, 0xFF};    // #F0F7FF signed-in screens
inline const QColor signOut{0xF5, 0x6C, 0x6C};           // #F56C6C sign-out entry and button, failures
inline const QColor brand{0x00, 0xBF, 0xA5};             // #00BFA5 splash and login
inline const QColor brandPale{0xB2, 0xEB, 0xF2};         // #B2EBF2 end of the sign-in background
inline const QColor grey{0x90, 0x93, 0x99};              // clock line, secondary texts
inline const QColor text{0x30, 0x31, 0x33};              // ordinary text
inline const QColor secondaryText{0x60, 0x62, 0x66};     // #606266 dialog texts, the remember box
inline const QColor disabledText{0xC0, 0xC4, 0xCC};      // #C0C4CC page arrows that lead nowhere, fields not in use
inline const QColor disabledFill{0xF0, 0xF2, 0xF5};      // #F0F2F5 behind a field not in use
inline const QColor currentPage{0x40, 0x9E, 0xFF};       // the current page entry of the home bar
inline const QColor border{0xDC, 0xDF, 0xE6};            // #DCDFE6 fields, drop-downs, plain buttons
inline const QColor divider{0xEB, 0xEE, 0xF5};           // #EBEEF5 lines under bars and between records
inline const QColor fieldBackground{0xF5, 0xF5, 0xF5};   // #F5F5F5 the sign-in fields
inline const QColor statusDownloading{0x1A, 0xA2, 0x60}; // #1AA260 a record still downloading
inline const QColor statusFailed{0xE5, 0x39, 0x35};      // #E53935 a failed record
inline const QColor focusRing{0x15, 0x65, 0xC0};         // #1565C0 the keyboard's focus, on white and on teal
inline const QColor snackBackground{0x32, 0x32, 0x32};   // #323232
inline const QColor toastBackground{0, 0, 0, 170};
inline const QColor overlayShade{0, 0, 0, 90};
inline const QColor dialogShade{0, 0, 0, 80}; // the window behind a modal dialog
inline const QColor dialogBorder{0xB8, 0xBC,
                                 0xC4}; // #B8BCC4 the edge of a dialog // the loading overlay over a window
inline const QColor cardShadow{0, 0, 0, 40}; // under the sign-in card

// Picture paths inside the application's resources.
inline const QString headerPicture = QStringLiteral(":/images/login_top.png");
inline const QString iconCode = QStringLiteral(":/images/icon_code.png");
inline const QString iconBack = QStringLiteral(":/images/icon_back.png");
inline const QString iconYBack = QStringLiteral(":/images/icon_y_back.png");
inline const QString iconDownload = QStringLiteral(":/images/icon_download.png");
inline const QString iconFile = QStringLiteral(":/images/icon_file.png");
inline const QString iconPath = QStringLiteral(":/images/icon_path.png");
inline const QString iconPerson = QStringLiteral(":/images/icon_person.png");
inline const QString iconPdf = QStringLiteral(":/images/icon_pdf.png");
inline const QString iconFolderOpen = QStringLiteral(":/images/icon_folder_open.png");

// Registers the compiled-in pictures (the UI library is static) and sets the application
// font (Noto Sans CJK where installed). Safe to call more than once.
void initResources();
void apply(QApplication &app);

// "#rrggbb" for style sheets and rich text; "rgba(...)" for a translucent colour.
QString css(const QColor &color);
// The picture scaled smoothly to the height (device-pixel aware).
QPixmap picture(const QString &path, int height);
// The picture painted in one colour, keeping its shape (e.g. a white download arrow).
QPixmap tinted(const QString &path, int height, const QColor &color);
// Rich text of a "completed/total" cell: the completed count bold in the accent colour.
QString countHtml(const QString &completed, const QString &total);

// --- Named styles. Each sets the widget's own style sheet, so it reaches that widget and
// its children only. Widgets styled by object name must have theirs set first.

// Text at a pixel size.
void setTextStyle(QWidget *widget, int size, bool bold = false, const QColor &color = text);
// A plain background behind a whole screen (styled by object name).
void setBackground(QWidget *screen, const QColor &color);
// A white block with rounded corners (styled by object name).
void setCardStyle(QWidget *card);
// A white list row with a divider under it (styled by object name).
void setRecordRowStyle(QWidget *row);
// A one-pixel divider line across its parent.
QFrame *dividerLine(QWidget *parent);
// A scrolled list drawn straight on the screen's background.
void setTransparentScroll(QScrollArea *scroll, QWidget *content);
// The accent marker and the bold title that head a block, added to row.
QLabel *addSectionTitle(QBoxLayout *row, const QString &title, QWidget *parent);
// A drop-down, one-line field or list box with a thin border; padding as in CSS.
void setInputStyle(QWidget *box, const QString &padding);
// The name beside a field, faded with the field while it cannot be used.
void setFieldLabelStyle(QLabel *label);

// Accent background, white text.
void setPrimaryButtonStyle(QPushButton *button, int fontSize, int radius, const QString &padding = {});
// Pale background, accent text and border.
void setSecondaryButtonStyle(QPushButton *button, const QString &padding = {});
// Pale background, accent text, no border (the download button of a project).
void setPaleButtonStyle(QPushButton *button);
// White with a thin border (cancel beside a primary button).
void setPlainButtonStyle(QPushButton *button);
// Only the text in a colour (the answers of a question dialog).
void setTextButtonStyle(QPushButton *button, const QColor &color, bool bold = false);
// Text in a colour, left aligned, for a link-like action under a field.
void setLinkButtonStyle(QPushButton *button);
// A flat 40 x 34 button showing only an icon, with a pale highlight under the pointer.
QPushButton *iconButton(const QIcon &icon, QWidget *parent);
// Fixes the button's width to its widest text among texts (in its styled font), so a row
// does not move when the text changes ("导出Excel" / "导出中..."). Call once styled.
void keepWidthForTexts(QPushButton *button, const QStringList &texts);
// The "系统设置" entry that opens the save folder dialog (home and scope screens).
QPushButton *settingsEntry(QWidget *parent);

// White with a border; see DialogShade for the window behind.
void setDialogStyle(QDialog *dialog);
void setProgressBarStyle(QProgressBar *bar);
// The gradient behind the sign-in form (styled by object name).
void setSignInBackground(QWidget *body);
// The card holding the sign-in form: its fields, remember box and the "登录" button (by its
// object name). Set before the fields are made: they take the password mask at creation.
void setSignInCardStyle(QWidget *card);

// Shared widgets.
void setTopBarStyle(QWidget *bar, const QColor &background);
void setTopBarEntryStyle(QPushButton *entry, const QColor &color);
void setSnackBarStyle(QWidget *bar);
void setToastStyle(QWidget *toast);
void setPageTotalStyle(QLabel *label);
void setPageArrowStyle(QPushButton *arrow, int fontSize, bool bold);
// A page number; the current one bold in currentColor.
void setPageEntryStyle(QPushButton *entry, bool current, const QColor &currentColor);

} // namespace Theme
