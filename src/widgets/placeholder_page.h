#pragma once

#include <QWidget>

// A screen that is not built yet: a top bar with "返回" (result "refresh") and a short note.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString &heading, QWidget *parent = nullptr);
};
