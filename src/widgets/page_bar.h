#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

// Common pieces of the two page-number bars: the "共 N 条" text, arrows, page entries and
// gaps, laid out in one centred row. Every entry and arrow reports pageRequested(number).
class PageBarBase : public QWidget {
    Q_OBJECT
public:
    explicit PageBarBase(QWidget *parent = nullptr);

    // Texts of the row as shown, left to right (total, arrows, entries, gaps): for tests and
    // accessibility.
    QStringList texts() const;
    // The entry buttons (not arrows) in order; property "page" holds their number.
    QList<QPushButton *> entryButtons() const;
    // The button showing text (an arrow or an entry), or nullptr.
    QPushButton *button(const QString &text) const;

signals:
    void pageRequested(int page);

protected:
    // What had the keyboard focus in the row before a rebuild: paging by keyboard keeps the
    // focus on the bar (the same arrow, else the new current page) instead of letting it fall
    // to the next control of the screen when the pressed button goes.
    struct FocusSpot {
        bool held = false;
        QString arrow; // the glyph of the arrow that had it; empty for a page entry
    };
    // Takes the focus onto the bar itself while the row is rebuilt.
    FocusSpot holdFocus();
    void restoreFocus(const FocusSpot &spot);
    // Empties the row; subclasses then add their items.
    void clearRow();
    // Makes clearRow() remove a widget the subclass added itself.
    void track(QWidget *widget) { m_items << widget; }
    QHBoxLayout *row() const { return m_row; }
    QLabel *addTotal(qint64 total);
    QPushButton *addArrow(const QString &text, int target, bool enabled, bool bold, int fontSize);
    // The current page's number is bold in currentColor.
    QPushButton *addEntry(int page, bool current, const QColor &currentColor);
    void addGap();
    // entries from pagination:: (0 = gap).
    void addEntries(const QList<int> &entries, int current, const QColor &currentColor);

private:
    QHBoxLayout *m_row;
    QList<QWidget *> m_items;
    FocusSpot m_held; // while the bar itself holds the focus
};

// The home screen's bar: "系统设置" at the left; centred "共 N 条", "<", entries, ">"; a 100
// wide space at the right. Empty when total is 0.
class HomePageBar : public PageBarBase {
    Q_OBJECT
public:
    explicit HomePageBar(QWidget *parent = nullptr);
    void setState(qint64 total, int currentPage);
    QPushButton *settingsButton() const { return m_settings; }

signals:
    void settingsClicked();

private:
    QPushButton *m_settings = nullptr;
};

// The history screen's bar: "共 N 条", "<<", "<", entries, ">", ">>", spaced 6 apart; the
// current entry bold; empty when there is at most one page.
class HistoryPageBar : public PageBarBase {
    Q_OBJECT
public:
    explicit HistoryPageBar(QWidget *parent = nullptr);
    void setState(qint64 total, int pageCount, int currentPage);
};
