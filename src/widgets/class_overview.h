#pragma once

#include "core/storage/download_database.h"

#include <QList>
#include <QWidget>

// "按班级统计": one horizontal stacked bar per class of a school (completed, failed, no file,
// pending) with its counts, so a teacher sees at once which class still lacks reports. The
// school stands before the class when the project spans several schools.
// Painted here rather than with Qt Charts: a handful of bars needs no chart module, and the
// Windows package stays without one more Qt library. Clicking a class asks for its records;
// the class the list is narrowed to is highlighted. Each class is reached with Tab in turn
// and framed while it has the keyboard.
class ClassOverview : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;

    explicit ClassOverview(QWidget *parent = nullptr);

    void setCounts(const QList<DownloadDatabase::ClassCounts> &counts);
    const QList<DownloadDatabase::ClassCounts> &counts() const { return m_counts; }
    void setSelected(const std::optional<DownloadDatabase::ClassKey> &selected);
    // The label of row i ("三班", "一中 三班") and the counts text of a class, as painted.
    QString labelText(int i) const;
    static QString countsText(const DownloadDatabase::ClassCounts &c);
    QRect rowRect(int i) const;
    // The frame drawn around row i while it has the keyboard: outside the row's texts, in the
    // margin beside them, so it never covers a character.
    QRect focusFrame(int i) const;
    // The class the keyboard is on (Tab and the arrow keys move it, Enter or Space click it);
    // -1 before the overview first had the focus.
    int currentRow() const { return m_current; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void classClicked(const QString &schoolName, const QString &className);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Tab goes from class to class, and on past the last one.
    bool focusNextPrevChild(bool next) override;

private:
    int countsWidth() const; // the widest counts text, as painted
    void setCurrent(int row);

    QList<DownloadDatabase::ClassCounts> m_counts;
    std::optional<DownloadDatabase::ClassKey> m_selected;
    bool m_withSchool = false; // the classes belong to more than one school
    int m_current = -1;
};
