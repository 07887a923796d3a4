#pragma once

#include "core/storage/download_database.h"

#include <QList>
#include <QWidget>

// "按班级统计": one horizontal stacked bar per class of a school (completed, failed, no file,
// pending) with its counts, so a teacher sees at once which class still lacks reports. The
// school stands before the class when the project spans several schools.
// Painted here rather than with Qt Charts: a handful of bars needs no chart module, and the
// Windows package stays without one more Qt library. Clicking a class asks for its records;
// the class the list is narrowed to is highlighted.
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void classClicked(const QString &schoolName, const QString &className);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int countsWidth() const; // the widest counts text, as painted

    QList<DownloadDatabase::ClassCounts> m_counts;
    std::optional<DownloadDatabase::ClassKey> m_selected;
    bool m_withSchool = false; // the classes belong to more than one school
};
