#pragma once

#include <QObject>

// The root view model of the screen tree. It carries no state; it exists so the screens have
// a shared change-notifying object at the root should they need one.
class LoginViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
