#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QString>
#include <optional>

// The key-value engine under the typed preferences (core/storage/preferences.h), which is
// what the rest of the program uses. Values live in memory after init(); a write
// changes that copy at once and is persisted later, atomically and off the UI thread.
// "pwd", "accessToken" and "proxyPassword" go to the OS credential store instead of the
// preference file.
// All members are static: the store lives for the whole run.
class StorageService {
public:
    // Selects the profile (a separate preference file and credential entries) before init().
    // Default: the LEXORIA_PROFILE environment variable, else "default".
    static void setProfile(const QString &profile);
    static QString profile();
    // Where the preference file of the current profile lives.
    static QString preferenceFilePath();

    // Opens and loads the store; start-up awaits it. Bounded: a credential store that does
    // not answer within a few seconds is replaced by an in-memory copy for the run.
    static QCoro::Task<> init();
    static bool isOpen();

    // Writes: visible to the next read at once; persisting is not waited for by callers.
    static void setString(const QString &key, const QString &value);
    static void setInt(const QString &key, qint64 value);
    static void setBool(const QString &key, bool value);
    // Stores the compact JSON text of value through setString.
    static void setObject(const QString &key, const QJsonValue &value);

    // Reads, from the in-memory copy. A key holding another kind throws TypeError; any call
    // before init() throws StateError.
    static QString getString(const QString &key);
    static std::optional<qint64> getInt(const QString &key);
    static bool getBool(const QString &key); // false when absent

    // Completes when every write made so far has been persisted (tests, orderly exit).
    static QCoro::Task<> flush();

    // Forgets the in-memory state so a test can open the same profile again as a restart.
    static void resetForTesting();
    // True when the credential store could not be reached and secrets live in memory only.
    static bool credentialsInMemoryOnly();
};
