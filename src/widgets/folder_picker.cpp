#include "widgets/folder_picker.h"

#include "widgets/awaitable.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace {
std::shared_ptr<FolderPicker> &slot() {
    static std::shared_ptr<FolderPicker> picker;
    return picker;
}
} // namespace

std::shared_ptr<FolderPicker> FolderPicker::instance() {
    if (!slot())
        slot() = std::make_shared<DialogFolderPicker>();
    return slot();
}

void FolderPicker::setInstance(std::shared_ptr<FolderPicker> picker) { slot() = std::move(picker); }

QCoro::Task<std::optional<QString>> DialogFolderPicker::pick(QWidget *parent, QString title) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    QCoro::Task<int> finished = openAndWait(dialog);
    const int code = co_await finished;
    std::optional<QString> chosen;
    if (dialog) {
        const QStringList files = dialog->selectedFiles();
        if (code == QDialog::Accepted && !files.isEmpty())
            chosen = QDir::toNativeSeparators(files.first());
        dialog->deleteLater();
    }
    co_return chosen;
}
