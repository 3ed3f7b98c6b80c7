#include "console/shared/uDataDir.h"
#include "uQtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void PutFile(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

// The test runs as root in CI, where permissions stop no write: a folder is made unwritable by
// standing under a regular file, and the system folder is refused by its place alone.
TEST(DataDir, ChoosesGivenThenPortableThenPerUserFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir root(tmp.path());
    ASSERT_TRUE(root.mkpath("portable"));
    PutFile(root.filePath("file"));
    const QString unwritable = root.filePath("file/bin"); // its parent is a file
    const QString user = root.filePath("home/.local/share/kestrune");

    struct Row {
        const char* name;
        QString given, exeDir;
        QString dir;
        bool perUser;
    };
    const Row rows[] = {
        {"--data-dir wins, even over a writable executable folder", root.filePath("mine"),
         root.filePath("portable"), root.filePath("mine"), false},
        {"a writable executable folder is a portable copy",
         {},
         root.filePath("portable"),
         root.filePath("portable"),
         false},
        {"an executable folder that cannot be written", {}, unwritable, user, true},
        {"an installed program, even when root may write there", {}, "/usr/bin", user, true},
        {"an installed program under /usr/local", {}, "/usr/local/bin/", user, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TDataDirChoice c = ChooseDataDir(row.given, row.exeDir, user);
        EXPECT_EQ(c.Dir, row.dir);
        EXPECT_EQ(c.PerUser, row.perUser);
        EXPECT_EQ(c.Problem, "");
        EXPECT_EQ(QFileInfo(user).isDir(), row.perUser); // created on first start, parents and all
    }
    // The choice left no probe file behind in the portable copy.
    EXPECT_EQ(
        QDir(root.filePath("portable")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList());
}

TEST(DataDir, PerUserFolderThatCannotBeCreatedIsOneSentence) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir root(tmp.path());
    PutFile(root.filePath("file"));
    struct Row {
        const char* name;
        QString user;
        const char* reason;
    };
    const Row rows[] = {
        {"a file in its place", root.filePath("file"), "(Not a directory)"},
        {"a file in place of its parent", root.filePath("file/kestrune"), "(Not a directory)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TDataDirChoice c = ChooseDataDir({}, root.filePath("file/bin"), row.user);
        EXPECT_TRUE(c.PerUser);
        EXPECT_EQ(c.Dir, row.user);
        EXPECT_TRUE(c.Problem.startsWith("Не удалось создать папку данных " + row.user + " "));
        EXPECT_TRUE(c.Problem.contains(row.reason)) << c.Problem.toStdString();
        EXPECT_FALSE(c.Problem.contains('\n'));
    }
}
