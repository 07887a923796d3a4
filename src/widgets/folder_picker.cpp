#include "widgets/folder_picker.h"

#include "widgets/awaitable.h"
#include "widgets/dialog_shade.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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

void FolderPicker::setInstance(std::shared_ptr<FolderPicker> picker) {
    slot() = std::move(picker);
}

QFileDialog *DialogFolderPicker::makeDialog(QWidget *parent, const QString &title,
                                            const QString &startFolder) {
    auto *dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::DontUseNativeDialog, false);
    DialogShade::coverWhileShown(dialog);
    const QString start = QDir::fromNativeSeparators(startFolder.trimmed());
    if (!start.isEmpty() && QFileInfo(start).isDir())
        dialog->setDirectory(start);
    return dialog;
}

QCoro::Task<std::optional<QString>> DialogFolderPicker::pick(QWidget *parent, QString title,
                                                             QString startFolder) {
    QPointer<QFileDialog> dialog = makeDialog(parent, title, startFolder);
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
