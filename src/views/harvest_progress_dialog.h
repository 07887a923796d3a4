#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// "正在下载数据": the modal progress of a harvest. It cannot be dismissed by the user (no
// close by Escape); the screen closes it when the harvest ends.
class HarvestProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit HarvestProgressDialog(QWidget *parent);

    // The bar runs without a value while total < 1, else shows processed / total (clamped).
    void setProgress(int processed, int total);
    QString text() const;
    QProgressBar *bar() const { return m_bar; }

public slots:
    void reject() override {} // only the harvest's end closes it

private:
    QProgressBar *m_bar;
    QLabel *m_text;
};
