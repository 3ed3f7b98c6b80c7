/*
 * Settles which directory a console works in by trying candidates in order and stopping at the
 * first that fits. A given path is only made absolute, the executable's folder must pass a
 * system-folder test and a write test, and the per-user folder is the last resort. Only that last
 * branch creates anything or can set Problem. The one-argument overload passes the real folders to
 * the three-argument one.
 */
#include "console/shared/uDataDir.h"

#include "common/uPlatform.h"
#include "common/uSafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <filesystem>
#include <system_error>

namespace {

// Folders that package managers own; an executable there is an installed one.
bool IsSystemProgramDir(const QString& dir) {
    static const QStringList kDirs = {
        QStringLiteral("/bin"),
        QStringLiteral("/sbin"),
        QStringLiteral("/usr/bin"),
        QStringLiteral("/usr/sbin"),
        QStringLiteral("/usr/games"),
        QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/local/sbin"),
        QStringLiteral("/usr/local/games"),
    };
    // cleanPath makes "/usr/bin/" equal to "/usr/bin". The match is exact, so a subfolder of a
    // listed directory does not count.
    return kDirs.contains(QDir::cleanPath(dir));
}

// Creates `dir` with its parents; empty on success, else the system's reason.
QString CreateFolder(const QString& dir) {
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(dir).toStdString(), error);
    // An error is ignored when the directory is there after all; the write check below then
    // decides.
    if (error && !QFileInfo(dir).isDir())
        return QString::fromStdString(error.message());
    QString reason;
    return CheckDirectoryWritable(dir, &reason) ? QString() : reason;
}

} // namespace

TDataDirChoice ChooseDataDir(const QString& given, const QString& exeDir, const QString& userDir) {
    TDataDirChoice choice;
    if (!given.isEmpty()) {
        // A relative path is resolved against the current directory now, so a later change of that
        // directory does not move the data.
        choice.Dir = QDir(given).absolutePath();
        return choice;
    }
    // An empty exeDir has to be skipped, because QDir would take it for the current directory.
    if (!exeDir.isEmpty() && !IsSystemProgramDir(exeDir) && CheckDirectoryWritable(exeDir, nullptr)) {
        choice.Dir = QDir(exeDir).absolutePath();
        return choice;
    }
    choice.Dir = QDir(userDir).absolutePath();
    choice.PerUser = true;
    // Dir and PerUser stay set on failure, so a caller must look at Problem before using Dir.
    if (const QString reason = CreateFolder(choice.Dir); !reason.isEmpty())
        choice.Problem = QStringLiteral("Не удалось создать папку данных %1 (%2), программа не запущена.")
                             .arg(QDir::toNativeSeparators(choice.Dir), reason);
    return choice;
}

TDataDirChoice ChooseDataDir(const QString& given) {
    return ChooseDataDir(given, ExecutableDir(), UserDataDir());
}

QString UserDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kestrune");
}

QString DataDirRuleText() {
    return QStringLiteral(
        "Папка данных: DIR из --data-dir; без него - папка программы, если в неё можно писать (переносная\n"
        "копия), иначе папка пользователя $XDG_DATA_HOME/kestrune, обычно ~/.local/share/kestrune\n"
        "(установленная программа); она создаётся при первом запуске.\n");
}
