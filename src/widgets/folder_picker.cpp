/*
 * Asks the user for a folder. FolderPicker::instance() creates the platform's picker at first use
 * and hands out that one until setInstance() replaces it. DialogFolderPicker::pick() builds a
 * QFileDialog with makeDialog(), which starts it at the nearest folder that exists, then waits for
 * it as a coroutine and returns the path, or nothing after a cancel. ChineseFolderModel stands
 * between the dialog and its file model and rewords what the columns show.
 */
#include "widgets/folder_picker.h"

#include "widgets/portal_folder_picker.h"

#include "widgets/awaitable.h"
#include "widgets/dialog_shade.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QTreeView>

namespace {

// Qt's file dialog model as a Chinese reader sees it: Qt's translations leave the kind
// ("Folder") untranslated and the dates follow the system's language.
class ChineseFolderModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override {
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        // Only the displayed text is replaced; other roles, such as icons, come from the source
        // model. A source of another type makes the cast null, and the data passes through as it
        // is.
        if (files && role == Qt::DisplayRole && index.isValid()) {
            // The file model understands just its own indexes, so the proxy's index is translated
            // before isDir() and lastModified() use it.
            const QModelIndex source = mapToSource(index);
            if (index.column() == 2)
                return files->isDir(source) ? QStringLiteral("文件夹") : QStringLiteral("文件");
            if (index.column() == 3)
                return QLocale(QLocale::Chinese, QLocale::China)
                    .toString(files->lastModified(source), QStringLiteral("yyyy年M月d日 HH:mm"));
        }
        return QIdentityProxyModel::data(index, role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            // In the column order of QFileSystemModel: name, size, kind, date. Columns 2 and 3 in
            // data() rely on the same order.
            static const QStringList names{QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型"),
                                           QStringLiteral("修改日期")};
            if (section >= 0 && section < names.size())
                return names.at(section);
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

// Returns a reference so that instance() and setInstance() work on the same pointer. Being local
// to the function, it is constructed at the first call, whatever the order of static
// initialisation.
std::shared_ptr<FolderPicker> &slot() {
    static std::shared_ptr<FolderPicker> picker;
    return picker;
}
} // namespace

std::shared_ptr<FolderPicker> FolderPicker::instance() {
    if (!slot()) {
#if defined(Q_OS_LINUX) && defined(LEXORIA_USE_DBUS)
        // The desktop's own dialog through its portal; Qt's where there is none.
        slot() = std::make_shared<PortalFolderPicker>();
#else
        // Windows' own folder dialog (QFileDialog uses it there); Qt's where the platform has none.
        slot() = std::make_shared<DialogFolderPicker>();
#endif
    }
    return slot();
}

// A null picker empties the slot, and the next instance() creates the platform's picker again.
void FolderPicker::setInstance(std::shared_ptr<FolderPicker> picker) {
    slot() = std::move(picker);
}

QFileDialog *DialogFolderPicker::makeDialog(QWidget *parent, const QString &title,
                                            const QString &startFolder) {
    auto *dialog = new QFileDialog(parent, title);
    // pick() still reads the selection after the dialog has closed, so closing must not delete it;
    // pick() does that itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::DontUseNativeDialog, false);
    DialogShade::coverWhileShown(dialog);
    dialog->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    dialog->setProxyModel(new ChineseFolderModel(dialog));
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("文件夹："));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("类型："));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    const QString start = nearestExistingFolder(startFolder);
    // Without an existing start folder the dialog keeps its own starting place.
    if (!start.isEmpty())
        dialog->setDirectory(start);
    // Qt's own dialog (where the system has none) at a size whose columns show whole: the name
    // takes the room left, the kind and the date their text's width.
    dialog->setViewMode(QFileDialog::Detail);
    dialog->resize(820, 520);
    // Finds the list by the object name it has inside Qt's own dialog. Where there is no such
    // child, the columns are left alone.
    if (auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    return dialog;
}

// Climbs from the given path to the first folder that exists: for /data/a/b with only /data
// present, it tries b, then a, and returns /data. A path to a file gives the file's folder. Blank
// input, or a path with no existing ancestor, gives an empty string.
QString DialogFolderPicker::nearestExistingFolder(const QString &folder) {
    const QString start = QDir::fromNativeSeparators(folder.trimmed());
    if (start.isEmpty())
        return {};
    QString current = QDir::cleanPath(QFileInfo(start).absoluteFilePath());
    // Bounded by the path's depth: each step goes one folder up.
    for (int depth = 0; depth < 256; ++depth) {
        if (QFileInfo(current).isDir())
            return current;
        const QString parent = QFileInfo(current).absolutePath();
        // The root is its own parent, so an unchanged path means there is nothing left to climb,
        // as with a drive that is not there.
        if (parent == current)
            break;
        current = parent;
    }
    return {};
}

QCoro::Task<std::optional<QString>> DialogFolderPicker::pick(QWidget *parent, QString title,
                                                             QString startFolder) {
    // The dialog may be deleted with its parent during the wait; the result is then empty, as
    // after a cancel.
    QPointer<QFileDialog> dialog = makeDialog(parent, title, startFolder);
    QCoro::Task<int> finished = openAndWait(dialog);
    const int code = co_await finished;
    std::optional<QString> chosen;
    if (dialog) {
        const QStringList files = dialog->selectedFiles();
        // selectedFiles() can name a folder even after a cancel, so the finish code decides. The
        // path is returned with the platform's separators, backslashes on Windows.
        if (code == QDialog::Accepted && !files.isEmpty())
            chosen = QDir::toNativeSeparators(files.first());
        dialog->deleteLater();
    }
    co_return chosen;
}
