#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QApplication;
class QWidget;

// Colours, fonts and pictures shared by every screen.
class QPushButton;
class QIcon;

namespace Theme {

inline const QColor accent{0x0C, 0xC3, 0xB3};      // #0CC3B3 primary buttons, selection, counts
inline const QColor accentPale{0xE0, 0xF7, 0xFA};  // #E0F7FA secondary backgrounds
inline const QColor pageBackground{0xF0, 0xF7, 0xFF}; // #F0F7FF signed-in screens
inline const QColor signOut{0xF5, 0x6C, 0x6C};     // #F56C6C sign-out entry and button
inline const QColor brand{0x00, 0xBF, 0xA5};       // #00BFA5 splash and login
inline const QColor grey{0x90, 0x93, 0x99};        // clock line, secondary texts
inline const QColor text{0x30, 0x31, 0x33};        // ordinary text
inline const QColor currentPage{0x40, 0x9E, 0xFF}; // the current page entry of the home bar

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

// "#rrggbb" for style sheets.
QString css(const QColor &color);
// The picture scaled smoothly to the height (device-pixel aware).
QPixmap picture(const QString &path, int height);
// The picture painted in one colour, keeping its shape (e.g. a white download arrow).
QPixmap tinted(const QString &path, int height, const QColor &color);

// Style sheet text of ordinary text at a size.
QString textStyle(int size, bool bold = false);
// A flat 40 x 34 button showing only an icon, with a pale highlight under the pointer.
QPushButton *iconButton(const QIcon &icon, QWidget *parent);
// The "系统设置" entry that opens the save folder dialog (home and scope screens).
QPushButton *settingsEntry(QWidget *parent);

} // namespace Theme
