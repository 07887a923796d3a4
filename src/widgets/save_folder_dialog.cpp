/*
 * Shows a screen's save folder in a modal dialog and lets the user change, open or confirm it.
 * run() creates the dialog and waits for it to close; meanwhile a pick changes nothing but the
 * text of m_field, which serves as the dialog's state. Confirming passes that text to savePath(),
 * which stores the preference and tells the screen. Picking and opening a folder are detached
 * coroutines that may outlast the dialog, so they hold a QPointer to it and test it after waiting.
 */
#include "widgets/save_folder_dialog.h"

#include "core/platform/platform.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "widgets/awaitable.h"
#include "widgets/dialog_shade.h"
#include "widgets/folder_picker.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_log.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A QPointer turns null by itself when its object is destroyed, so current() cannot hand out a
// dangling pointer. The function-local static is created on first use.
QPointer<SaveFolderDialog> &openDialog() {
    static QPointer<SaveFolderDialog> dialog;
    return dialog;
}

} // namespace

QCoro::Task<bool> SaveFolderDialog::run(QWidget *screen, QString folderToShow, FolderSetter setScreenFolder) {
    if (folderToShow.isEmpty())
        folderToShow = platform::defaultSaveFolder();
    QPointer<SaveFolderDialog> dialog =
        new SaveFolderDialog(screen, folderToShow, std::move(setScreenFolder));
    QCoro::Task<int> finished = openAndWait(dialog);
    const int code = co_await finished;
    // The dialog is a child of the screen, so a screen destroyed during the wait takes the dialog
    // with it. The QPointer is then null and there is nothing left to delete.
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

SaveFolderDialog *SaveFolderDialog::current() {
    return openDialog();
}

SaveFolderDialog::SaveFolderDialog(QWidget *screen, const QString &folder, FolderSetter setScreenFolder)
    : QDialog(screen), m_screen(screen), m_setScreenFolder(std::move(setScreenFolder)) {
    // The newest dialog takes the slot, even if an older one still exists; the destructor allows
    // for that.
    openDialog() = this;
    setObjectName(QStringLiteral("saveFolderDialog"));
    setWindowTitle(QStringLiteral("保存位置"));
    setModal(true);
    setMinimumWidth(560);
    Theme::setDialogStyle(this);
    DialogShade::coverWhileShown(this);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("保存位置"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    Theme::setTextStyle(title, 18, true);
    col->addWidget(title);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *label = new QLabel(QStringLiteral("保存位置"), this);
    Theme::setTextStyle(label, 14);
    row->addWidget(label);
    m_field = new QLineEdit(folder, this);
    m_field->setObjectName(QStringLiteral("pathField"));
    m_field->setAccessibleName(QStringLiteral("保存位置"));
    label->setBuddy(m_field);
    m_field->setReadOnly(true);
    m_field->setMinimumWidth(300);
    Theme::setInputStyle(m_field, QStringLiteral("6px 8px"));
    row->addWidget(m_field, 1);
    m_select = new QPushButton(QStringLiteral("+ 选择文件夹"), this);
    m_select->setObjectName(QStringLiteral("selectFolderButton"));
    Theme::setPrimaryButtonStyle(m_select, 14, 4, QStringLiteral("7px 16px"));
    row->addWidget(m_select);
    col->addLayout(row);
    // Said where the proposal is not the usual D:\download\pdf (a computer without drive D:).
    const platform::SaveFolderDefault proposal = platform::defaultSaveFolderChoice();
    // The note explains the proposal, so it appears only while the proposal is what the field
    // shows. If the proposal is /home/a/pdf and the caller passes /data/x, there is no note.
    if (!proposal.note.isEmpty() && folder == proposal.folder) {
        auto *note = new QLabel(proposal.note, this);
        note->setObjectName(QStringLiteral("saveFolderNote"));
        note->setWordWrap(true);
        Theme::setTextStyle(note, 12, false, Theme::grey);
        col->addWidget(note);
    }

    m_openFolder = new QPushButton(QStringLiteral("打开文件夹"), this);
    m_openFolder->setObjectName(QStringLiteral("openFolderButton"));
    m_openFolder->setIcon(QIcon(Theme::picture(Theme::iconFile, 18)));
    m_openFolder->setIconSize(QSize(18, 18));
    Theme::setLinkButtonStyle(m_openFolder);
    auto *openRow = new QHBoxLayout;
    openRow->addWidget(m_openFolder);
    openRow->addStretch(1);
    col->addLayout(openRow);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    Theme::setPlainButtonStyle(m_cancel);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    Theme::setPrimaryButtonStyle(m_ok, 14, 4, QStringLiteral("7px 16px"));
    actions->addWidget(m_cancel);
    actions->addWidget(m_ok);
    col->addLayout(actions);

    for (QPushButton *b : {m_select, m_openFolder, m_cancel, m_ok}) {
        // A push button in a QDialog is auto-default unless told otherwise and takes over the
        // default role when it gets the focus. Switching that off leaves the role with m_ok, set
        // below.
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
    }
    // Enter in the path field confirms; on a focused button it presses that button.
    m_ok->setDefault(true);
    connect(m_select, &QPushButton::clicked, this,
            [this] { lexoria::detach(selectFolder(), "select folder"); });
    connect(m_openFolder, &QPushButton::clicked, this, &SaveFolderDialog::openFolder);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        // Saving comes before accept(): closing the dialog ends the wait in run(), and its caller
        // must find the preference and the screen's folder already updated.
        savePath(m_field->text());
        accept();
    });
}

SaveFolderDialog::~SaveFolderDialog() {
    // Clears the slot only if it still points here; a dialog opened later must stay registered
    // when this one goes.
    if (openDialog() == this)
        openDialog() = nullptr;
}

QString SaveFolderDialog::path() const {
    return m_field->text();
}

void SaveFolderDialog::setFolder(const QString &folder) {
    m_field->setText(folder);
}

QCoro::Task<> SaveFolderDialog::selectFolder() {
    QPointer<SaveFolderDialog> self = this;
    // The local shared_ptr keeps the picker alive until pick() has finished, even if the shared
    // instance is replaced meanwhile.
    std::shared_ptr<FolderPicker> picker = FolderPicker::instance();
    QCoro::Task<std::optional<QString>> picking = picker->pick(this, QString(), m_field->text());
    const std::optional<QString> picked = co_await picking;
    // self is tested first because the dialog may have been destroyed while the picker was open. A
    // cancelled pick (nullopt) or an empty path leaves the field as it was.
    if (!self || !picked || picked->isEmpty())
        co_return;
    setFolder(*picked);
}

void SaveFolderDialog::openFolder() {
    const QString folder = m_field->text();
    const QFileInfo info(folder);
    // isDir() is false for a path that does not exist and for a plain file, so both end in the
    // message below. A relative path is made absolute before it goes to the file manager.
    if (!folder.isEmpty() && info.isDir()) {
        lexoria::detach(showFolder(info.absoluteFilePath()), "open folder");
        return;
    }
    SnackBar::show(m_screen ? m_screen.data() : parentWidget(), QStringLiteral("文件夹不存在"));
}

// folder is taken by value: openFolder() passes a temporary and returns while this coroutine may
// still be waiting.
QCoro::Task<> SaveFolderDialog::showFolder(QString folder) {
    QPointer<SaveFolderDialog> self = this;
    // Carries a failure out of the handler, so the message is shown after the test of self, when
    // it is known that m_screen can still be read.
    bool shown = true;
    try {
        QCoro::Task<> showing = platform::fileManager()->showFolder(folder);
        co_await showing;
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "file manager failed for" << folder << ":" << e.what();
        shown = false;
    }
    if (self && !shown)
        SnackBar::show(m_screen ? m_screen.data() : parentWidget(),
                       QStringLiteral("无法打开文件夹：") + folder);
}

void SaveFolderDialog::savePath(const QString &path) {
    setFolder(path);
    // The preference is stored even when the screen is gone. The setter is skipped then, and also
    // when the caller gave an empty one.
    preferences::setSaveFolder(path);
    // Only a confirmed folder becomes the screen's: "取消" leaves the screen's folder as it was.
    if (m_setScreenFolder && m_screen)
        m_setScreenFolder(path);
}
