// The "网络设置" dialog as a teacher uses it: typed values, "确定" by click or Enter, what ends up
// in the process's proxy decision, the preference file and the credential store, and the two
// screens it is opened from. The profile is the test's own (LEXORIA_PROFILE from CTest, else a
// named throwaway one) with secrets kept in memory.

#include "core/download/link_share.h"
#include "core/proxy/proxy_probe.h"
#include "core/proxy/proxy_setting.h"
#include "core/storage/storage_service.h"
#include "widgets/folder_picker.h"
#include "ui_test_util.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "widgets/network_settings_dialog.h"
#include "widgets/about_dialog.h"
#include "core/startup/data_folder.h"
#include "core/storage/preferences.h"
#include "core/utils/version.h"
#include "core/utils/log_file.h"
#include "core/platform/platform.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>
#include <QAbstractButton>
#include <QRegularExpression>
#include <QTcpServer>

using namespace uitest;

namespace {

const proxy::Setting before{proxy::Setting::Mode::Manual, QStringLiteral("old.school.cn"), 3128,
                            QStringLiteral("teacher"), QStringLiteral("before-secret")};
const download::LinkShare shareBefore{3, 500};

// Replaces the field's text as typing would.
void type(QWidget *field, const QString &text) {
    field->setFocus();
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->selectAll();
    else if (auto *box = qobject_cast<QAbstractSpinBox *>(field))
        box->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

struct Typed {
    QString host;
    QString port;
    QString user;
    QString password;
    int transfers;
    int cap;
};

void fillManual(NetworkSettingsDialog &dialog, const Typed &typed) {
    QTest::mouseClick(dialog.manualChoice(), Qt::LeftButton);
    type(dialog.hostField(), typed.host);
    type(dialog.portField(), typed.port);
    type(dialog.userField(), typed.user);
    type(dialog.passwordField(), typed.password);
    type(dialog.transfersBox(), QString::number(typed.transfers));
    type(dialog.capBox(), QString::number(typed.cap));
}

} // namespace

Q_DECLARE_METATYPE(Typed)

class TestNetworkSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refusalStoresNothing_data();
    void refusalStoresNothing();
    void outOfRangeSharesCannotBeTyped_data();
    void outOfRangeSharesCannotBeTyped();
    void manualProxyIsUsedAndItsPasswordKeptOutOfTheFile();
    void diagnosticsArchiveWithoutSecrets();
    void choicesAndKeyboard();
    void openedFromBothScreens_data();
    void openedFromBothScreens();
    void aboutShowsTheBuildAndOpensItsFolders_data();
    void aboutShowsTheBuildAndOpensItsFolders();
    void proxyTriedOnConfirm_data();
    void proxyTriedOnConfirm();
    void disabledFieldsLookDisabled();
};

void TestNetworkSettings::initTestCase() {
    // Never the teacher's own profile or credential store, whoever runs the test.
    qputenv("LEXORIA_NO_KEYCHAIN", "1");
    if (qEnvironmentVariableIsEmpty("LEXORIA_PROFILE"))
        StorageService::setProfile(QStringLiteral("test-ui_network_settings"));
    Theme::initResources();
    freshStore();
    QVERIFY(StorageService::credentialsInMemoryOnly());
}

// Every test starts from a stored manual proxy and share, in use. Their proxies name hosts of
// no network the test may use: "确定" takes them as reachable without asking; the test of the
// check itself puts the real one back, against 127.0.0.1.
void TestNetworkSettings::init() {
    NetworkSettingsDialog::setProxyProbe([](QString, quint16) -> QCoro::Task<QString> { co_return QString(); });
    freshStore();
    proxy::store(before);
    proxy::use(before);
    download::storeLinkShare(shareBefore);
}

void TestNetworkSettings::refusalStoresNothing_data() {
    QTest::addColumn<Typed>("typed");
    QTest::addColumn<QString>("reasonPart");
    const auto row = [](const char *name, Typed typed, const char *reasonPart) {
        QTest::newRow(name) << typed << QString::fromUtf8(reasonPart);
    };
    row("host empty", {"", "8080", "", "", 2, 0}, "代理地址");
    row("host only spaces", {"   ", "8080", "", "", 2, 0}, "代理地址");
    row("port empty", {"proxy.school.cn", "", "", "", 2, 0}, "端口");
    row("port 0", {"proxy.school.cn", "0", "", "", 2, 0}, "端口");
    row("port 70000", {"proxy.school.cn", "70000", "", "", 2, 0}, "端口");
    row("host with spaces", {"proxy school.cn", "8080", "", "", 2, 0}, "空格");
    row("ftp scheme", {"ftp://x", "8080", "", "", 2, 0}, "代理地址无效");
    row("host with a path", {"proxy.school.cn/pac", "8080", "", "", 2, 0}, "代理地址");
    row("password without user", {"proxy.school.cn", "8080", "", "pw", 2, 0}, "用户名");
    // A good proxy does not carry a share the link cannot keep alive.
    row("cap below the transfers' floor", {"proxy.school.cn", "8080", "u", "pw", 6, 40}, "限速太低");
}

void TestNetworkSettings::refusalStoresNothing() {
    QFETCH(Typed, typed);
    QFETCH(QString, reasonPart);
    NetworkSettingsDialog dialog(nullptr);
    dialog.show();
    fillManual(dialog, typed);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);

    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.refusalLabel()->isVisible());
    QVERIFY2(dialog.refusalLabel()->text().contains(reasonPart), qPrintable(dialog.refusalLabel()->text()));
    QCOMPARE(proxy::stored(), before);
    QCOMPARE(proxy::current(), before);
    const download::LinkShare share = download::storedLinkShare();
    QCOMPARE(share.transfers, shareBefore.transfers);
    QCOMPARE(share.maxKilobytesPerSecond, shareBefore.maxKilobytesPerSecond);

    // Once corrected, the same dialog goes through and says nothing more.
    type(dialog.hostField(), QStringLiteral("proxy.school.cn"));
    type(dialog.portField(), QStringLiteral("8080"));
    type(dialog.userField(), QStringLiteral("u"));
    type(dialog.passwordField(), QStringLiteral("pw"));
    type(dialog.capBox(), QStringLiteral("0"));
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.refusalLabel()->isVisible());
    QCOMPARE(proxy::current().host, QStringLiteral("proxy.school.cn"));
}

// The share's fields hold only what the core accepts: a typed 0, 7 or negative number never
// becomes the field's value, so "确定" cannot store it.
void TestNetworkSettings::outOfRangeSharesCannotBeTyped_data() {
    QTest::addColumn<bool>("transfersField");
    QTest::addColumn<QString>("text");
    QTest::newRow("parallel 0") << true << QStringLiteral("0");
    QTest::newRow("parallel 7") << true << QStringLiteral("7");
    QTest::newRow("parallel -1") << true << QStringLiteral("-1");
    QTest::newRow("negative cap") << false << QStringLiteral("-100");
}

void TestNetworkSettings::outOfRangeSharesCannotBeTyped() {
    QFETCH(bool, transfersField);
    QFETCH(QString, text);
    NetworkSettingsDialog dialog(nullptr);
    dialog.show();
    QSpinBox *box = transfersField ? dialog.transfersBox() : dialog.capBox();
    type(box, text);
    QTest::keyClick(box, Qt::Key_Return); // Enter confirms, as from any field

    const download::LinkShare share = download::storedLinkShare();
    QVERIFY(download::makeLinkShare(share.transfers, share.maxKilobytesPerSecond).ok());
    QVERIFY2(share.transfers != text.toInt() && share.maxKilobytesPerSecond != text.toInt(),
             "an out-of-range value was stored");
    if (dialog.isVisible()) {
        // Refused: said so, and nothing changed.
        QVERIFY(!dialog.refusalLabel()->text().isEmpty());
        QCOMPARE(share.transfers, shareBefore.transfers);
        QCOMPARE(share.maxKilobytesPerSecond, shareBefore.maxKilobytesPerSecond);
    } else {
        QCOMPARE(share.transfers, dialog.transfersBox()->value());
        QCOMPARE(share.maxKilobytesPerSecond, dialog.capBox()->value());
    }
}

// "导出诊断信息": the folder picked, the archive written there and named on the dialog; the
// stored proxy password and the token are not in it (the proxy without its password is).
void TestNetworkSettings::diagnosticsArchiveWithoutSecrets() {
    const QString secret = QStringLiteral("Zx9-diagnose!77");
    proxy::Setting withPassword = before;
    withPassword.password = secret;
    proxy::store(withPassword);
    StorageService::setString(QStringLiteral("accessToken"), QStringLiteral("tok-diagnose-4242"));
    QTemporaryDir out;
    auto picker = std::make_shared<ScriptedPicker>();
    picker->replies << std::optional<QString>(out.filePath(QStringLiteral("诊断")));
    FolderPicker::setInstance(picker);
    const auto restore = qScopeGuard([] { FolderPicker::setInstance(nullptr); });

    NetworkSettingsDialog dialog(nullptr);
    dialog.show();
    QTest::mouseClick(dialog.diagnoseButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.diagnoseResultLabel()->text().startsWith(QStringLiteral("已保存：")), 20000);
    QCOMPARE(picker->calls, 1);
    const QStringList archives = QDir(out.filePath(QStringLiteral("诊断"))).entryList({"*.zip"}, QDir::Files);
    QCOMPARE(archives.size(), 1);
    QVERIFY(dialog.diagnoseResultLabel()->text().endsWith(archives.first()));
    QFile archive(out.filePath(QStringLiteral("诊断/") + archives.first()));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QByteArray bytes = archive.readAll();
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    // info.txt is deflated: read back by Python's zipfile.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                             QStringLiteral("import sys, zipfile\n"
                                                            "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('info.txt').decode())"),
                                             archive.fileName()});
    QVERIFY(python.waitForFinished(30000));
    const QString info = QString::fromUtf8(python.readAllStandardOutput());
    QVERIFY2(info.contains(QStringLiteral("程序：Lexoria ")), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("代理：") + before.text()), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("令牌：已保存")), qPrintable(info));
    QVERIFY(!info.contains(secret));
    QVERIFY(!info.contains(QStringLiteral("tok-diagnose-4242")));
}

void TestNetworkSettings::manualProxyIsUsedAndItsPasswordKeptOutOfTheFile() {
    const QString secret = QStringLiteral("Zx9-mima!2024");
    const proxy::Setting wanted{proxy::Setting::Mode::Manual, QStringLiteral("proxy.school.cn"), 8080,
                                QStringLiteral("li.laoshi@school"), secret};
    {
        NetworkSettingsDialog dialog(nullptr);
        dialog.show();
        fillManual(dialog, {wanted.host, QStringLiteral("8080"), wanted.user, secret, 2, 300});
        QTest::keyClick(dialog.passwordField(), Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(proxy::current(), wanted);
    QCOMPARE(proxy::stored(), wanted);
    QCOMPARE(download::storedLinkShare().transfers, 2);
    QCOMPARE(download::storedLinkShare().maxKilobytesPerSecond, 300);

    QVERIFY(testsupport::runTask(StorageService::flush()).ok());
    QFile file(StorageService::preferenceFilePath());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray written = file.readAll();
    file.close(); // Windows refuses to replace a file that is open, and the store writes it again
    QVERIFY(written.contains("proxy.school.cn")); // the file is the one written
    QVERIFY(!written.contains(secret.toUtf8()));
    QVERIFY(!written.contains(QUrl::toPercentEncoding(secret)));

    // Reopened: the stored values, the password not shown but kept through "确定".
    NetworkSettingsDialog again(nullptr);
    again.show();
    QVERIFY(again.manualChoice()->isChecked());
    QCOMPARE(again.hostField()->text(), wanted.host);
    QCOMPARE(again.portField()->text(), QStringLiteral("8080"));
    QCOMPARE(again.userField()->text(), wanted.user);
    QVERIFY(again.passwordField()->text().isEmpty());
    QVERIFY(again.passwordField()->placeholderText().contains(QStringLiteral("已保存")));
    QCOMPARE(again.passwordField()->echoMode(), QLineEdit::Password);
    QCOMPARE(again.transfersBox()->value(), 2);
    QCOMPARE(again.capBox()->value(), 300);
    QTest::mouseClick(again.okButton(), Qt::LeftButton);
    QCOMPARE(again.result(), int(QDialog::Accepted));
    QCOMPARE(proxy::current(), wanted);

    // A choice without a manual proxy drops the password from the credential store too.
    NetworkSettingsDialog direct(nullptr);
    direct.show();
    QTest::mouseClick(direct.directChoice(), Qt::LeftButton);
    QTest::mouseClick(direct.okButton(), Qt::LeftButton);
    QCOMPARE(proxy::current().mode, proxy::Setting::Mode::None);
    StorageService::resetForTesting(); // as at the next start
    QVERIFY(testsupport::runTask(StorageService::init()).ok());
    QCOMPARE(proxy::stored().mode, proxy::Setting::Mode::None);
    QVERIFY(proxy::stored().password.isEmpty());
}

void TestNetworkSettings::choicesAndKeyboard() {
    proxy::store(proxy::Setting{});
    NetworkSettingsDialog dialog(nullptr);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(dialog.systemChoice()->isChecked()); // the default
    QVERIFY(dialog.okButton()->isDefault());
    const QList<QLineEdit *> manualFields{dialog.hostField(), dialog.portField(), dialog.userField(),
                                          dialog.passwordField()};
    for (QRadioButton *choice : {dialog.systemChoice(), dialog.directChoice(), dialog.manualChoice()}) {
        QTest::mouseClick(choice, Qt::LeftButton);
        for (QLineEdit *edit : manualFields)
            QCOMPARE(edit->isEnabled(), choice == dialog.manualChoice());
    }

    // Every control named for code and for a screen reader.
    const QList<QWidget *> controls = dialog.findChildren<QWidget *>();
    int named = 0;
    for (QWidget *w : controls) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                             qobject_cast<QAbstractSpinBox *>(w);
        if (!control || w->parentWidget() != &dialog)
            continue;
        QVERIFY2(!w->objectName().isEmpty(), w->metaObject()->className());
        QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        ++named;
    }
    QCOMPARE(named, 13);

    // Tab walks the dialog in reading order.
    const QStringList order{
        QStringLiteral("manualProxyChoice"),  QStringLiteral("proxyHostField"),
        QStringLiteral("proxyPortField"),     QStringLiteral("proxyUserField"),
        QStringLiteral("proxyPasswordField"), QStringLiteral("parallelTransfersBox"),
        QStringLiteral("rateCapBox"),         QStringLiteral("diagnoseButton"),
        QStringLiteral("aboutButton"),        QStringLiteral("cancelButton"),
        QStringLiteral("okButton"),
    };
    dialog.manualChoice()->setFocus();
    QStringList visited;
    for (int i = 0; i < order.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        // A spin box's focus is on its inner line edit.
        while (focused && focused->parentWidget() != &dialog)
            focused = focused->parentWidget();
        visited << (focused ? focused->objectName() : QStringLiteral("(none)"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, order);
}

void TestNetworkSettings::openedFromBothScreens_data() {
    QTest::addColumn<bool>("signIn");
    QTest::newRow("sign-in screen") << true;
    QTest::newRow("home screen") << false;
}

void TestNetworkSettings::openedFromBothScreens() {
    QFETCH(bool, signIn);
    // Not shown: the screens' first requests stay unsent.
    std::unique_ptr<QWidget> screen;
    QPushButton *entry = nullptr;
    if (signIn) {
        auto *page = new LoginPage;
        entry = page->networkSettingsEntry();
        screen.reset(page);
    } else {
        auto *page = new HomePage;
        entry = page->networkSettingsEntry();
        screen.reset(page);
    }
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("网络设置"));
    QVERIFY(!entry->accessibleName().isEmpty());
    entry->click();
    NetworkSettingsDialog *dialog = screen->findChild<NetworkSettingsDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->hostField()->text(), before.host); // opens on what is stored
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(proxy::stored(), before);
}

// "关于" from "网络设置": version, build date, commit and Qt as the build made them; the data,
// log and save folders of this run, each opened in the file manager by its own button (a
// folder not made yet opens the folder above it, a file manager that fails is said); every
// control named.
void TestNetworkSettings::aboutShowsTheBuildAndOpensItsFolders_data() {
    QTest::addColumn<QString>("button"); // object name
    QTest::addColumn<QString>("folder"); // data, logs, save, or "save, not made yet"
    QTest::addColumn<bool>("fileManagerFails");
    QTest::newRow("data folder") << "openDataFolderButton" << "data" << false;
    QTest::newRow("log folder") << "openLogFolderButton" << "logs" << false;
    QTest::newRow("save folder") << "openSaveFolderButton" << "save" << false;
    QTest::newRow("save folder not made yet") << "openSaveFolderButton" << "save, not made yet" << false;
    QTest::newRow("no file manager") << "openDataFolderButton" << "data" << true;
}

void TestNetworkSettings::aboutShowsTheBuildAndOpensItsFolders() {
    QFETCH(QString, button);
    QFETCH(QString, folder);
    QFETCH(bool, fileManagerFails);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString data = scratch.filePath(QStringLiteral("data-folder"));
    const QString save = scratch.filePath(folder == QLatin1String("save, not made yet") ? QStringLiteral("pdf/missing")
                                                                                       : QStringLiteral("pdf"));
    QVERIFY(QDir().mkpath(data));
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("pdf"))));
    datafolder::use(data);
    preferences::setSaveFolder(save);
    auto recording = std::make_shared<RecordingFileManager>();
    std::shared_ptr<platform::FileManager> manager = recording;
    if (fileManagerFails)
        manager = std::make_shared<FailingFileManager>();
    const std::shared_ptr<platform::FileManager> previous = platform::fileManager();
    platform::setFileManager(manager);
    const auto restore = qScopeGuard([&] { platform::setFileManager(previous); });

    NetworkSettingsDialog settings(nullptr);
    settings.show();
    QTest::mouseClick(settings.aboutButton(), Qt::LeftButton);
    AboutDialog *about = nullptr;
    QTRY_VERIFY((about = settings.findChild<AboutDialog *>()) && about->isVisible());

    QCOMPARE(about->versionLabel()->text(), QStringLiteral(LEXORIA_TEST_PROJECT_VERSION));
    QCOMPARE(about->commitLabel()->text(), version::commit());
    QVERIFY2(QRegularExpression(QStringLiteral("^([0-9a-f]{12}(-modified)?|unknown)$"))
                 .match(about->commitLabel()->text()).hasMatch(), qPrintable(about->commitLabel()->text()));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(about->buildDateLabel()->text()).hasMatch());
    QCOMPARE(about->qtLabel()->text(), QString::fromLatin1(qVersion()));
    QCOMPARE(about->dataFolderLabel()->text(), QDir::toNativeSeparators(data));
    QCOMPARE(about->saveFolderLabel()->text(), QDir::toNativeSeparators(save));
    QCOMPARE(about->logFolderLabel()->text(), QDir::toNativeSeparators(logfile::folder().isEmpty() ? platform::logFolder()
                                                                                                   : logfile::folder()));
    // Every control a screen reader reaches has a name.
    for (QAbstractButton *control : about->findChildren<QAbstractButton *>())
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    for (QLabel *value : {about->versionLabel(), about->buildDateLabel(), about->commitLabel(), about->qtLabel(),
                          about->dataFolderLabel(), about->logFolderLabel(), about->saveFolderLabel()})
        QVERIFY2(!value->accessibleName().isEmpty(), qPrintable(value->objectName()));

    QDir().mkpath(about->logFolderLabel()->text()); // the log may be off in a test; its folder is still shown
    auto *open = about->findChild<QPushButton *>(button);
    QVERIFY(open);
    QTest::mouseClick(open, Qt::LeftButton);
    if (fileManagerFails) {
        QTRY_VERIFY(about->openResultLabel()->isVisible());
        QVERIFY2(about->openResultLabel()->text().contains(QDir::toNativeSeparators(QFileInfo(data).absoluteFilePath())),
                 qPrintable(about->openResultLabel()->text()));
        return;
    }
    const QString expected = folder == QLatin1String("data")   ? data
                             : folder == QLatin1String("logs") ? QDir::fromNativeSeparators(about->logFolderLabel()->text())
                                                               : scratch.filePath(QStringLiteral("pdf"));
    QTRY_COMPARE(recording->folders.size(), 1);
    QCOMPARE(QFileInfo(recording->folders.first()).canonicalFilePath(), QFileInfo(expected).canonicalFilePath());
    if (folder == QLatin1String("save, not made yet"))
        QTRY_COMPARE(about->openResultLabel()->text(), QStringLiteral("文件不存在，已打开保存目录"));
    else
        QVERIFY(!about->openResultLabel()->isVisible());
    QTest::mouseClick(about->closeButton(), Qt::LeftButton);
    QTRY_VERIFY(!about->isVisible());
}


void TestNetworkSettings::proxyTriedOnConfirm_data() {
    QTest::addColumn<bool>("listening");
    QTest::newRow("a proxy that refuses") << false;
    QTest::newRow("a proxy that answers") << true;
}

// "确定" tries a manual proxy before storing it: one that refuses is warned about in the dialog
// and stored only when the teacher insists ("仍然保存"); one that takes the connection is
// stored at once. The dialog stays usable while it tries.
void TestNetworkSettings::proxyTriedOnConfirm() {
    QFETCH(bool, listening);
    NetworkSettingsDialog::setProxyProbe({}); // the real check, on 127.0.0.1
    QTcpServer proxyServer;
    QVERIFY(proxyServer.listen(QHostAddress::LocalHost, 0));
    const quint16 port = proxyServer.serverPort();
    if (!listening)
        proxyServer.close();

    NetworkSettingsDialog dialog(nullptr);
    dialog.show();
    fillManual(dialog, {QStringLiteral("127.0.0.1"), QString::number(port), QString(), QString(), 2, 0});
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    const proxy::Setting wanted{proxy::Setting::Mode::Manual, QStringLiteral("127.0.0.1"), port, {}, {}};
    if (listening) {
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(proxy::stored(), wanted);
        return;
    }
    const QString warning = QStringLiteral("无法连接代理服务器 127.0.0.1:%1（连接被拒绝）").arg(port);
    QTRY_VERIFY(dialog.refusalLabel()->text().startsWith(warning));
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.refusalLabel()->isVisible());
    QCOMPARE(dialog.okButton()->text(), QStringLiteral("仍然保存"));
    QCOMPARE(proxy::stored(), before);
    QCOMPARE(proxy::current(), before);
    // Read whole: the dialog grows for the message's lines, the button holds its new text.
    QLabel *message = dialog.refusalLabel();
    QTRY_VERIFY2(message->height() >= message->heightForWidth(message->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(message->height()).arg(message->heightForWidth(message->width()))));
    QVERIFY(dialog.okButton()->width() >= dialog.okButton()->sizeHint().width());

    // Another port is another proxy: the warning goes and "确定" asks again.
    type(dialog.portField(), QString::number(port == 65535 ? 65534 : port + 1));
    QCOMPARE(dialog.okButton()->text(), QStringLiteral("确定"));
    QVERIFY(!dialog.refusalLabel()->isVisible());
    type(dialog.portField(), QString::number(port));
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QTRY_COMPARE(dialog.okButton()->text(), QStringLiteral("仍然保存"));
    QCOMPARE(proxy::stored(), before);

    // The teacher keeps it anyway.
    if (const char *dir = getenv("LEXORIA_SCREENSHOT_DIR"))
        QVERIFY(dialog.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("network_settings_proxy_warning.png"))));
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(proxy::stored(), wanted);
    QCOMPARE(proxy::current(), wanted);
}

// Under "使用系统代理" the proxy's fields and their names are greyed out, not white as fields
// that take typing.
void TestNetworkSettings::disabledFieldsLookDisabled() {
    NetworkSettingsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto fill = [](QWidget *field) {
        const QImage image = field->grab().toImage();
        return image.pixelColor(image.width() / 2, 3 * int(image.devicePixelRatio()));
    };
    QTest::mouseClick(dialog.manualChoice(), Qt::LeftButton);
    QVERIFY(dialog.hostField()->isEnabled());
    QCOMPARE(fill(dialog.hostField()), QColor(Qt::white));
    QTest::mouseClick(dialog.systemChoice(), Qt::LeftButton);
    for (QLineEdit *field : {dialog.hostField(), dialog.portField(), dialog.userField(), dialog.passwordField()}) {
        QVERIFY(!field->isEnabled());
        QCOMPARE(fill(field), Theme::disabledFill);
        const auto labels = dialog.findChildren<QLabel *>();
        const auto name = std::find_if(labels.begin(), labels.end(), [field](QLabel *l) { return l->buddy() == field; });
        QVERIFY(name != labels.end());
        QVERIFY(!(*name)->isEnabled());
    }
    if (const char *dir = getenv("LEXORIA_SCREENSHOT_DIR"))
        QVERIFY(dialog.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("network_settings_system_proxy.png"))));
}

QTEST_MAIN(TestNetworkSettings)
#include "tst_network_settings.moc"
