#pragma once

class QDialog;
class QHBoxLayout;
class QString;
class QVBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// The parts every settings dialog shares, drawn and named one way.
namespace dialogparts {

// Makes dialog a modal settings dialog of the theme, under the window's shade, with its title at
// the top of the column it returns (made in reading order: that is the Tab order too).
QVBoxLayout *settingsColumn(QDialog *dialog, const QString &title);

// The line under a dialog's fields that says why an entry is refused; hidden until it does.
QLabel *refusalLabel(QWidget *dialog);

// "取消" and "确定" at the right, "确定" the dialog's default button (Enter in a field confirms);
// a focused button is pressed by Enter, not the default one.
QHBoxLayout *cancelOkRow(QWidget *dialog, QPushButton **cancel, QPushButton **ok);

} // namespace dialogparts
