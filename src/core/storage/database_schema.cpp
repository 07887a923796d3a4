#include "core/storage/database_schema.h"

namespace dbschema {

QStringList statements() {
    return QStringList{
        QStringLiteral("CREATE TABLE IF NOT EXISTS download_list ("
                       "id INTEGER PRIMARY KEY, "
                       "school_name TEXT, "
                       "essay_id INTEGER, "
                       "userid INTEGER NOT NULL, "
                       "title TEXT, "
                       "status INTEGER DEFAULT 0, "
                       "student_id INTEGER, "
                       "student_name TEXT, "
                       "className TEXT, "
                       "subject TEXT, "
                       "data TEXT, "
                       "json TEXT, "
                       "local_filepath TEXT, "
                       "error_msg TEXT, "
                       "download_path TEXT, "
                       "datetime TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_userid ON download_list (userid)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_essay_id ON download_list (essay_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_status ON download_list (status)"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_download_user_essay ON download_list (userid, essay_id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS essay_list ("
                       "essay_id INTEGER PRIMARY KEY, "
                       "title TEXT, "
                       "score INTEGER DEFAULT 0, "
                       "userid INTEGER NOT NULL, "
                       "status INTEGER DEFAULT 0, "
                       "total_count INTEGER, "
                       "finish_count INTEGER DEFAULT 0, "
                       "subject TEXT, "
                       "json TEXT, "
                       "local_filepath TEXT NOT NULL, "
                       "datetime TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')))"),
        // The history screen pages a project's records newest first, optionally by status, and
        // filters them by name: these let the engine walk one project's entries in order and
        // test the name inside the index, without a sort and without visiting the table.
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_user_essay_status_time ON download_list "
                       "(userid, essay_id, status, datetime, student_name)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_user_essay_time ON download_list "
                       "(userid, essay_id, datetime, student_name)"),
        validatorsTable(),
        projectFoldersTable(),
        stoppedRunsTable(),
    } + searchIndexes();
}

QString validatorsTable() {
    // What the server said of each completed record's file (ETag, Last-Modified) and what this
    // program wrote there (its length, modification time in ms and the body's SHA-256, and
    // path), so that the next run asks "only if changed" and can tell a file the teacher changed
    // since; kept_local: the last run found the teacher's change and kept it. Kept apart from
    // download_list, whose columns other files rely on.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS pdf_validators ("
                          "id INTEGER PRIMARY KEY, "
                          "etag TEXT, "
                          "last_modified TEXT, "
                          "length INTEGER NOT NULL, "
                          "local_path TEXT NOT NULL, "
                          "modified INTEGER, "
                          "digest TEXT, "
                          "kept_local INTEGER NOT NULL DEFAULT 0)");
}

QString projectFoldersTable() {
    // The folder each project owns under a save folder, decided at its first harvest there:
    // two projects never write into one folder. folder_key is the path as a file system that
    // ignores case compares it.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS project_folders ("
                          "folder_key TEXT PRIMARY KEY, "
                          "folder TEXT NOT NULL, "
                          "userid INTEGER NOT NULL, "
                          "essay_id INTEGER NOT NULL)");
}

QString stoppedRunsTable() {
    // Projects whose run the teacher stopped: their pending records wait for "继续下载" and are
    // not taken up by themselves at the next start.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS stopped_runs ("
                          "userid INTEGER NOT NULL, "
                          "essay_id INTEGER NOT NULL, "
                          "PRIMARY KEY (userid, essay_id))");
}

QStringList searchIndexes() {
    // The search tests the name and the student number of one project's entries inside the
    // index, newest first; the order by class walks one project's entries by school and class.
    return {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_user_essay_time_number ON download_list "
                           "(userid, essay_id, datetime, student_name, student_id)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_user_essay_class ON download_list "
                           "(userid, essay_id, school_name, className, student_id, student_name)")};
}

QList<QByteArray> searchIndexColumns() {
    return {"userid", "essay_id", "datetime", "student_name", "student_id", "school_name", "className"};
}

QList<AddedColumn> addedColumns() {
    return {
        {"pdf_validators", "modified", "INTEGER"},
        {"pdf_validators", "digest", "TEXT"},
        {"pdf_validators", "kept_local", "INTEGER NOT NULL DEFAULT 0"},
    };
}

QStringList upgrade(qint64 fromVersion) {
    if (fromVersion == 0)
        return statements();
    // Every statement here may meet what it makes already (a file an older program stamped
    // back): each creates only what is missing.
    // The search indexes are added by the opening, where the table has their columns.
    return {validatorsTable(), projectFoldersTable(), stoppedRunsTable()};
}

} // namespace dbschema
