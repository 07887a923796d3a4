/*
 * Shows build facts and folder paths that are fixed when the dialog is constructed. run() takes
 * the folders of the moment, opens the dialog through openAndWait() and schedules its deletion
 * once that wait ends. Meanwhile each open button starts openFolder() as a detached coroutine with
 * its own copy of a path, and the resulting message lands in one label shared by the three
 * buttons.
 */
#include "widgets/about_dialog.h"

#include "core/platform/platform.h"
#include "core/startup/data_folder.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "core/utils/log_file.h"
#include "core/utils/version.h"
#include "widgets/awaitable.h"
#include "widgets/dialog_parts.h"
#include "widgets/local_file_opener.h"
#include "widgets/theme.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A value the teacher may read out or copy: selectable, named for a screen reader.
QLabel *valueLabel(const QString &objectName, const QString &name, const QString &text, QWidget *parent) {
    // An empty text becomes "-", so a build without a commit string still shows something in that
    // row.
    auto *label = new QLabel(text.isEmpty() ? QStringLiteral("-") : text, parent);
    label->setObjectName(objectName);
    label->setAccessibleName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    Theme::setTextStyle(label, 14);
    return label;
}

// The buddy links the caption to its value for accessibility tools, so the value widget has to
// exist before its caption is made.
QLabel *nameLabel(const QString &text, QWidget *buddy, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    Theme::setTextStyle(label, 14, false, Theme::secondaryText);
    label->setBuddy(buddy);
    return label;
}

QPushButton *openButton(const QString &objectName, const QString &name, QWidget *parent) {
    auto *button = new QPushButton(QStringLiteral("打开"), parent);
    button->setObjectName(objectName);
    button->setAccessibleName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise; with that on, Enter on a
    // focused folder button would open the folder instead of reaching the default close button.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    Theme::setSecondaryButtonStyle(button);
    return button;
}

} // namespace

// Folders in use come first: the platform's log and save folders are taken only when logfile or
// preferences returns an empty string. The data folder has no such fallback here.
AboutDialog::Folders AboutDialog::Folders::ofThisRun() {
    const QString save = preferences::saveFolder();
    const QString logs = logfile::folder();
    // The converted form is both displayed and passed to openFolder(); on Windows "C:/a/b" becomes
    // "C:\a\b", elsewhere the path stays as it is.
    return {QDir::toNativeSeparators(datafolder::current()),
            QDir::toNativeSeparators(logs.isEmpty() ? platform::logFolder() : logs),
            QDir::toNativeSeparators(save.isEmpty() ? platform::defaultSaveFolder() : save)};
}

AboutDialog::AboutDialog(const Folders &folders, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    QVBoxLayout *col = dialogparts::settingsColumn(this, QStringLiteral("关于 Lexoria"));

    m_version = valueLabel(QStringLiteral("aboutVersion"), QStringLiteral("版本"), version::number(), this);
    m_buildDate = valueLabel(QStringLiteral("aboutBuildDate"), QStringLiteral("构建日期"), version::buildDate(), this);
    m_commit = valueLabel(QStringLiteral("aboutCommit"), QStringLiteral("提交"), version::commit(), this);
    m_qt = valueLabel(QStringLiteral("aboutQtVersion"), QStringLiteral("Qt 版本"), version::qtVersion(), this);
    m_dataFolder = valueLabel(QStringLiteral("aboutDataFolder"), QStringLiteral("数据文件夹"), folders.data, this);
    m_logFolder = valueLabel(QStringLiteral("aboutLogFolder"), QStringLiteral("日志文件夹"), folders.logs, this);
    m_saveFolder = valueLabel(QStringLiteral("aboutSaveFolder"), QStringLiteral("保存文件夹"), folders.save, this);
    m_openData = openButton(QStringLiteral("openDataFolderButton"), QStringLiteral("打开数据文件夹"), this);
    m_openLogs = openButton(QStringLiteral("openLogFolderButton"), QStringLiteral("打开日志文件夹"), this);
    m_openSave = openButton(QStringLiteral("openSaveFolderButton"), QStringLiteral("打开保存文件夹"), this);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    int row = 0;
    // The list copies the member pointers, so the labels must be assigned before this point.
    for (const auto &[text, value] : {std::pair{QStringLiteral("版本"), m_version},
                                      std::pair{QStringLiteral("构建日期"), m_buildDate},
                                      std::pair{QStringLiteral("提交"), m_commit},
                                      std::pair{QStringLiteral("Qt 版本"), m_qt}}) {
        grid->addWidget(nameLabel(text, value, this), row, 0);
        // No button in these rows, so the value spans columns 1 and 2. The increment sits in the
        // row's last call: the four facts fill rows 0 to 3 and the folders continue at row 4.
        grid->addWidget(value, row++, 1, 1, 2);
    }
    for (const auto &[text, value, button] :
         {std::tuple{QStringLiteral("数据文件夹"), m_dataFolder, m_openData},
          std::tuple{QStringLiteral("日志文件夹"), m_logFolder, m_openLogs},
          std::tuple{QStringLiteral("保存文件夹"), m_saveFolder, m_openSave}}) {
        grid->addWidget(nameLabel(text, value, this), row, 0);
        grid->addWidget(value, row, 1);
        grid->addWidget(button, row++, 2);
    }
    // Extra width goes to the values, where long paths need it; captions and buttons keep their
    // own size.
    grid->setColumnStretch(1, 1);
    col->addLayout(grid);
    // The path is copied into the lambda because folders is only a reference, and run() passes a
    // temporary that is gone before a click can arrive.
    connect(m_openData, &QPushButton::clicked, this,
            [this, folder = folders.data] { lexoria::detach(openFolder(folder), "about: open the data folder"); });
    connect(m_openLogs, &QPushButton::clicked, this,
            [this, folder = folders.logs] { lexoria::detach(openFolder(folder), "about: open the log folder"); });
    connect(m_openSave, &QPushButton::clicked, this,
            [this, folder = folders.save] { lexoria::detach(openFolder(folder), "about: open the save folder"); });

    m_openResult = dialogparts::refusalLabel(this);
    m_openResult->setObjectName(QStringLiteral("openResultLabel"));
    col->addWidget(m_openResult);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAccessibleName(QStringLiteral("关闭"));
    m_close->setAutoDefault(false);
    m_close->setDefault(true);
    Theme::setPrimaryButtonStyle(m_close, 14, 4, QStringLiteral("7px 16px"));
    buttons->addWidget(m_close);
    col->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

// The pointer is guarded because destroying the parent also destroys the open dialog;
// openAndWait() then still completes, and the deletion below is skipped.
QCoro::Task<> AboutDialog::run(QWidget *parent) {
    QPointer<AboutDialog> dialog = new AboutDialog(Folders::ofThisRun(), parent);
    QCoro::Task<int> finished = openAndWait(dialog);
    co_await finished;
    if (dialog)
        dialog->deleteLater();
}

// Takes the path by value so the coroutine frame owns it across the wait. The dialog may be closed
// and deleted meanwhile, hence the check before touching members.
QCoro::Task<> AboutDialog::openFolder(QString folder) {
    QPointer<AboutDialog> self = this;
    QCoro::Task<QString> opening = openLocalPath(folder, platform::fileManager());
    const QString message = co_await opening;
    if (!self)
        co_return;
    // An empty message hides the label, clearing what an earlier attempt left. With two openings
    // under way, the one finishing last decides the text.
    m_openResult->setText(message);
    m_openResult->setVisible(!message.isEmpty());
}
