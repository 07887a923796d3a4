/*
 * Asks for a folder through the desktop portal over D-Bus and falls back to the Qt dialog when the
 * portal cannot be asked. ask() sends the question and suspends twice at most: for the call's
 * reply, which names a request object, and for that object's Response signal. PortalRequest stores
 * the response, so one that arrives before anyone awaits it is not lost. pick() opens the second
 * dialog only when the answer is not marked as answered, so cancelling in the portal does not
 * bring up another.
 */
#include "widgets/portal_folder_picker.h"

#include "widgets/ui_log.h"

#include <QPointer>
#include <QWidget>

#ifdef LEXORIA_USE_DBUS
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QUrl>
#endif

#ifdef LEXORIA_USE_DBUS
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The portal's answer to one question, arriving as the Response signal of its request object.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    explicit PortalRequest(QDBusConnection bus) : m_bus(std::move(bus)) {}
    ~PortalRequest() override { follow({}); }

    // Listens at path (the request object the portal made, or will make, for the question).
    void follow(const QString &path) {
        // Drops the old path first, so one request object is listened to at a time; an empty path
        // just stops listening, as the destructor does.
        if (!m_path.isEmpty())
            m_bus.disconnect(portalService, m_path, requestInterface, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
        m_path = path;
        if (!m_path.isEmpty())
            m_bus.connect(portalService, m_path, requestInterface, QStringLiteral("Response"), this,
                          SLOT(response(uint, QVariantMap)));
    }
    QString path() const { return m_path; }

    bool done = false;
    // Holds a value other than 0 until a response comes, since 0 is what ask() reads as a chosen
    // folder.
    uint code = 2;
    QVariantMap results;

signals:
    void answered();

private slots:
    // Keeps the first response and ignores later ones. The fields are set before answered() is
    // emitted, because the waiting coroutine reads them when it resumes.
    void response(uint responseCode, const QVariantMap &answer) {
        if (done)
            return;
        done = true;
        code = responseCode;
        results = answer;
        emit answered();
    }

private:
    QDBusConnection m_bus;
    QString m_path;
};

// "x11:<window id>" where the platform can name the window; empty elsewhere (the portal then
// shows the dialog on its own).
QString parentWindow(QWidget *parent) {
    // Only on X11 does winId() give an id that the portal can use; it is written in hexadecimal,
    // so window 255 becomes "x11:ff".
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:%1").arg(quintptr(parent->window()->winId()), 0, 16);
}

} // namespace
#endif

QCoro::Task<PortalFolderPicker::Answer> PortalFolderPicker::ask(QWidget *parent, QString title,
                                                                 QString startFolder) {
    Answer answer;
#ifdef LEXORIA_USE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return answer;
    // The request's path is known before the question goes out (its handle_token), so its answer
    // cannot come before anyone listens.
    const QString token = QStringLiteral("lexoria%1").arg(QRandomGenerator::global()->generate());
    // The portal builds the request path from the caller's bus name without its colon and with
    // dots as underscores: ":1.42" becomes "1_42".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    auto request = std::make_unique<PortalRequest>(bus);
    request->follow(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("directory"), true},
                        {QStringLiteral("accept_label"), QStringLiteral("选择")}};
    const QString start = DialogFolderPicker::nearestExistingFolder(startFolder);
    // The portal expects this path as bytes ending in a null, not as a string.
    if (!start.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(start) + '\0');
    QDBusMessage question =
        QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface, QStringLiteral("OpenFile"));
    // The parent is used here for the last time, before the first suspension, so its destruction
    // during the wait does not matter to this function.
    question << parentWindow(parent) << (title.isEmpty() ? QStringLiteral("选择文件夹") : title) << options;
    // A reply of its own comes at once (the handle); the teacher's choice comes later.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(question));
    // finished() is emitted once; awaiting it after the reply is in would never resume.
    if (!watcher->isFinished()) {
        auto replied = qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        co_await replied;
    }
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        qCInfo(lcUi).noquote() << "no folder dialog of the desktop portal:" << reply.error().name();
        co_return answer;
    }
    // The dialog is now the portal's, so even a cancelled one counts as answered.
    answer.answered = true;
    // An older portal makes a path of its own.
    if (const QString handle = reply.value().path(); handle != request->path() && !request->done)
        request->follow(handle);
    // The response may have come while the reply was awaited; answered() has then already been
    // emitted and must not be awaited.
    if (!request->done) {
        auto responded = qCoro(request.get(), &PortalRequest::answered);
        co_await responded;
    }
    // Any other code, an empty list or a URI that is not a local file leaves the folder as it was
    // initialised.
    if (request->code == 0) {
        const QStringList uris = request->results.value(QStringLiteral("uris")).toStringList();
        if (!uris.isEmpty()) {
            const QUrl chosen(uris.first());
            if (chosen.isLocalFile())
                answer.folder = QDir::toNativeSeparators(chosen.toLocalFile());
        }
    }
#else
    // Without D-Bus support the answer goes back untouched.
    Q_UNUSED(parent)
    Q_UNUSED(title)
    Q_UNUSED(startFolder)
#endif
    co_return answer;
}

QCoro::Task<std::optional<QString>> PortalFolderPicker::pick(QWidget *parent, QString title, QString startFolder) {
    // The parent may be destroyed while the portal is awaited; the Qt dialog then gets a null
    // parent instead of a dangling one.
    QPointer<QWidget> owner = parent;
    QCoro::Task<Answer> asking = ask(parent, title, startFolder);
    const Answer answer = co_await asking;
    if (answer.answered)
        co_return answer.folder;
    // Lives in the coroutine's frame, so it outlasts the wait for its own pick().
    DialogFolderPicker qtDialog;
    QCoro::Task<std::optional<QString>> picking = qtDialog.pick(owner.data(), title, startFolder);
    const std::optional<QString> picked = co_await picking;
    co_return picked;
}

#ifdef LEXORIA_USE_DBUS
#include "portal_folder_picker.moc"
#endif
