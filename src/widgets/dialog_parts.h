#pragma once

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// The parts every settings dialog shares, drawn and named one way.
namespace dialogparts {

// The line under a dialog's fields that says why an entry is refused; hidden until it does.
QLabel *refusalLabel(QWidget *dialog);

// "取消" and "确定" at the right, "确定" the dialog's default button (Enter in a field confirms);
// a focused button is pressed by Enter, not the default one.
QHBoxLayout *cancelOkRow(QWidget *dialog, QPushButton **cancel, QPushButton **ok);

} // namespace dialogparts
