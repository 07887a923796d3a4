#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <memory>

// A one-shot result carrier that lives in the awaiting coroutine's frame. QCoro never resumes
// a coroutine whose awaited sender is destroyed, so the objects we wait on (pages, dialogs)
// report to a relay instead, which cannot die before the wait ends.
class ResultRelay : public QObject {
    Q_OBJECT
public:
    // Delivers the first result only, from the event loop (never inside the caller's stack).
    void resolve(const QVariant &value);
    bool isResolved() const { return m_resolved; }

signals:
    void resolved(const QVariant &value);

private:
    bool m_resolved = false;
};

// Opens the dialog with open() (no nested event loop) and completes with its result code
// when it finishes; a dialog destroyed while open counts as QDialog::Rejected.
QCoro::Task<int> openAndWait(QDialog *dialog);
