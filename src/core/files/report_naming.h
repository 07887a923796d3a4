#pragma once

#include <QChar>
#include <QDate>
#include <QJsonObject>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <optional>

#include "core/platform/platform.h"

// Naming of report folders and PDF files. Pure functions; the separator is a parameter so
// the Windows form is tested on every platform.
namespace naming {

// The three places that name a report file differ in small, deliberate ways.
enum class Variant { Harvest, Recovery, DownloadService };

// A file or folder name may take this many bytes in UTF-8 (the common limit of the file
// systems the application writes to).
inline constexpr int maxNameBytes = 255;
// Bytes every file name leaves free for the temporary suffix added while the file is written
// (the download layer's and QSaveFile's temporary names stay within it).
inline constexpr int tempSuffixReserve = 16;

// Every \ / : * ? " < > | replaced by one "_"; shared by every file-name rule.
QString replaceForbidden(QString text);

// NUL and the other control characters, and the bidirectional marks that make a name read
// differently from what it is, removed.
QString removeInvisible(QString text);

// stem shortened at a character boundary so that stem + ending fits `maxNameBytes - reserve`
// bytes in UTF-8; ending is kept whole.
QString fitName(const QString &stem, const QString &ending = {}, int reserve = 0);

// A report file name fitted to the limit with room for the temporary suffix; a ".pdf"
// ending (any case) is kept.
QString fitFileName(const QString &fileName);

// fileName itself when taken() is false for it, else the student number before the ending
// (name_<studentNo>.pdf), then a counter (name_<studentNo>_2.pdf, ...), fitted to the limit.
QString distinctFileName(const QString &fileName, const QString &studentNo,
                         const std::function<bool(const QString &)> &taken);
// The name the download service saves a record's PDF under: its own name from the PDF file
// object, unless the stored name is that name made distinct by distinctFileName (the harvest
// gave it because another record of the project had the same path), which then stays.
QString fileNameForDownload(const QJsonObject &pdfFile, const QString &storedName,
                            bool windowsRules = platform::reservedDeviceNamesMatter());

// The key under which a target path counts as taken: two paths with the same key would be
// the same file on a file system that ignores case.
QString pathKey(const QString &path);

// The paths records save to, so that no two records write the same file. Names are the ones
// the download service saves under (fileNameForDownload). A path reserved for a record (its
// owner) stays free for that same record: a project run again keeps its records' names.
class PathClaims {
public:
    static constexpr qint64 noOwner = std::numeric_limits<qint64>::min();

    // A path already in use, as it is.
    void reserve(const QString &folder, const QString &savedAs, qint64 owner = noOwner);
    // savedAs when it is free in folder (or owner's own), else a name made distinct with the
    // student number; the name returned is claimed for owner.
    QString claim(const QString &folder, const QString &savedAs, const QString &studentNo, qint64 owner = noOwner);
    void clear() { m_owners.clear(); }

private:
    bool taken(const QString &folder, const QString &name, qint64 owner) const;

    QHash<QString, qint64> m_owners; // pathKey of every claimed path, and its owner
};

// Trim, replace \ / : * ? " < > | by "_", "download.pdf" when nothing is left.
QString safeFileName(const QString &name);

// The report file name from a PDF file object. recordId is the fallback id of the recovery.
// Throws TypeError in the Harvest variant when "fileName" is present and not a text.
// With windowsRules, a stem that is a reserved device name or ends in a dot or blank gets a
// leading "_".
QString reportFileName(const QJsonObject &pdfFile, Variant variant,
                       std::optional<qint64> recordId = std::nullopt,
                       bool windowsRules = platform::reservedDeviceNamesMatter());

// A file name of ours made from a name the service sent (a class, a school) and a fixed ending
// (e.g. "_全部报告.pdf"): the label cleaned as report names are (invisible characters removed,
// forbidden ones replaced, trimmed) and shortened so that the whole fits with room for the
// temporary suffix; the ending is kept whole.
QString labelledFileName(const QString &label, const QString &ending,
                         bool windowsRules = platform::reservedDeviceNamesMatter());

// The text form of a JSON value as the naming rules read it (numbers without ".0").
QString jsonText(const QJsonValue &value);

// The report folder of the harvest: save folder, title, then filePath (or school\class),
// every part below the save folder cleaned and "", "." and ".." segments dropped. With
// windowsRules every part is also made a name Windows keeps as it is: trailing dots and blanks
// become "_", a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an ending) gets
// a leading "_".
// Throws TypeError when "filePath" is missing or not a text.
QString reportFolder(const QString &saveFolder, const QString &projectTitle, const QString &projectId,
                     const QJsonObject &report, const QDate &today, QChar sep = platform::separator(),
                     bool windowsRules = platform::reservedDeviceNamesMatter());

// The names a project's folder may take under the save folder, in order of preference: the
// cleaned title (a title with nothing left names the project by its id), then the title marked
// with the project's id ("期末作文（1002）"), then those numbered. The first that no other project
// owns becomes the project's (DownloadDatabase::claimProjectFolder).
QStringList projectFolderNames(const QString &projectTitle, const QString &projectId,
                               bool windowsRules = platform::reservedDeviceNamesMatter());

// The name a newer copy of a report takes beside a file the teacher changed:
// "张三_作文报告（新版）.pdf", then "（新版 2）", ... for n = 1, 2, ...
QString newVersionFileName(const QString &fileName, int n);

// folder + sep + name.
QString targetPath(const QString &folder, const QString &fileName, QChar sep = platform::separator());

} // namespace naming
