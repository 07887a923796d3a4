#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// "正在下载数据": the modal progress of a harvest. "取消" (or Escape) asks the harvest to stop
// (cancelRequested); the screen closes the dialog when the harvest ends, which it does before
// anything is written.
class HarvestProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit HarvestProgressDialog(QWidget *parent);

    // The bar runs without a value while total < 1, else shows processed / total (clamped).
    void setProgress(int processed, int total);
    QString text() const;
    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();

public slots:
    // Only the harvest's end closes the dialog: a cancel is a request to the harvest.
    void reject() override;

private:
    QProgressBar *m_bar;
    QLabel *m_text;
    QPushButton *m_cancel;
};
