/*
 * Checks the helpers for rubric and city lists: filtering, searching, remembering and restoring
 * entries, splitting city lines, and reading and writing the selection and keyword files. A rubric
 * list is flat text in which a rubric starts with five spaces and belongs to the nearest group
 * line above it, so leading spaces in the expected values matter. The file tests work in temporary
 * folders and compare raw bytes, because the encoding and the CRLF line ends are part of the
 * format.
 */
#include "common/uLib.h"
#include "console/shared/uSelectionLists.h"
#include "uQtPrinters.h"
#include "uSampleLists.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Adds a group without rubrics and then one with a single rubric, so that a filter matching only
// rubrics has an empty group to leave out.
const QStringList kRubrics = kSampleRubricLines + QStringList{"Пустая группа", "Медицина", "     Аптеки"};

// A file that cannot be opened gives a marker text, not empty bytes, so a check for an empty file
// fails when the file is absent.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void PutBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(RubricFilter, KeepsMatchingRubricsWithTheirGroupAndMatchingGroups) {
    struct Row {
        const char* name;
        QString filter;
        QStringList kept;
    };
    // For "мо" the line Автосервис does not match by itself. It is kept because Автомойки and
    // Шиномонтаж below it match, and it appears once, ahead of both.
    const Row rows[] = {
        {"any letter case; a matching group keeps none of its other rubrics",
         "кАФЕ",
         {"Досуг / Общественное питание", "     Кафе", "Кафе и бары"}},
        {"a group's name keeps only the group line", "автосервис", {"Автосервис"}},
        {"two rubrics of one group give one group line",
         "мо",
         {"Автосервис", "     Автомойки", "     Шиномонтаж"}},
        {"leading spaces are part of the text", " кафе", {"Досуг / Общественное питание", "     Кафе"}},
        {"five spaces keep every rubric and every group that has rubrics",
         "     ",
         {"Досуг / Общественное питание", "     Банкетные залы", "     Кафе", "     Рестораны", "Автосервис",
          "     Автомойки", "     Шиномонтаж", "Кафе и бары", "     Пивные", "Медицина", "     Аптеки"}},
        {"nothing matches", "зоопарк", {}},
        {"the empty filter keeps everything", "", kRubrics},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FilterRubricLines(kRubrics, row.filter), row.kept);
    }
}

TEST(RubricFilter, RubricsAboveTheFirstGroupNeedNoGroup) {
    const QStringList lines = {"     Кафе", "Группа", "     Бар"};
    EXPECT_EQ(FilterRubricLines(lines, "кафе"), QStringList{"     Кафе"});
    // The result holds line indices, not texts: 2 is the matching rubric and 1 its group line,
    // while the rubric at 0 does not match.
    EXPECT_EQ(RubricFilterKeep(lines, "бар"), (QList<qsizetype>{1, 2}));
}

TEST(RememberedSelection, AppendsInListOrderAndRestoresIgnoringCase) {
    QStringList memory{"     Кафе"};
    RememberSelection({"a", "b", "c"}, {true, false, true}, memory);
    // Remembering "a" again appends a second copy, so the memory may hold duplicates.
    RememberSelection({"a"}, {true}, memory);
    EXPECT_EQ(memory, (QStringList{"     Кафе", "a", "c", "a"}));

    // Restoring deselects what the memory lacks and matches whole texts only.
    EXPECT_EQ(RestoreSelection({"     КАФЕ", "Кафе", "A", "b", "c "}, memory),
              (QList<bool>{true, false, true, false, false}));
}

TEST(RubricSearch, FindsTheFirstMatchAfterTheFocusedEntry) {
    const QStringList lines = {"Кафе и бары", "     Кафе", "     Бар", "     Кафе-кондитерские"};
    struct Row {
        const char* name;
        qsizetype current;
        QString what;
        qsizetype found;
    };
    // Only indices above current are candidates, which is why -1 starts at index 0. From 2, "бар"
    // gives -1 although the entries at 0 and 2 both contain it.
    const Row rows[] = {
        {"no focused entry starts at the top", -1, "КАФЕ", 0},
        {"the focused entry itself is skipped", 0, "кафе", 1},
        {"the same focus finds the same entry again", 0, "кафе", 1},
        {"after the last match nothing is found", 3, "кафе", -1},
        {"no wrap-around", 2, "бар", -1},
        {"an empty text finds nothing", -1, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SearchAfter(lines, row.current, row.what), row.found);
    }
}

TEST(CityEntries, SplitAtTheFirstEqualsSignAndHintAfterTheFirstBar) {
    // The last line is cut at its first equals sign, giving Text "A", and its hint starts after
    // the first bar, giving "x|y". A line without an equals sign goes whole into Value and leaves
    // Text empty.
    const QList<TListEntry> e = CityEntriesFromLines(
        {"Москва=32|Москва, Зеленоград", "Алматы (kz)=67", "без знака равенства", "A=B=1|x|y"});
    ASSERT_EQ(e.size(), 4);
    EXPECT_EQ(e[0].Text, "Москва");
    EXPECT_EQ(e[0].Value, "32|Москва, Зеленоград");
    EXPECT_EQ(e[2].Text, "");
    EXPECT_EQ(e[2].Value, "без знака равенства");
    EXPECT_EQ(e[3].Text, "A");

    EXPECT_EQ(CityHint(e[0].Value), "Москва, Зеленоград");
    EXPECT_EQ(CityHint(e[1].Value), "");
    EXPECT_EQ(CityHint(e[3].Value), "x|y");
}

TEST(SelectionFiles, DefaultsStandInOnlyForMissingFiles) {
    QTemporaryDir dir;
    // Nothing has been written to the folder yet. Cities and rubrics then have a default entry
    // each, while queries have none.
    TSavedSelections none = ReadSavedSelections(dir.path());
    EXPECT_EQ(none.Cities, QStringList{"Новосибирск"});
    EXPECT_EQ(none.Rubrics, QStringList{"     Банкетные залы"});
    EXPECT_TRUE(none.Queries.isEmpty());

    // Files written empty mean "nothing selected", not "use the defaults".
    WriteSavedSelections(dir.path(), {}, {}, {}, {});
    EXPECT_EQ(FileBytes(dir.filePath("selection1.txt")), QByteArray());
    const TSavedSelections empty = ReadSavedSelections(dir.path());
    EXPECT_TRUE(empty.Cities.isEmpty());
    EXPECT_TRUE(empty.Rubrics.isEmpty());
}

TEST(SelectionFiles, WrittenInTheLegacyCodePageWithTheBankInPlaceOfTheRubricSelection) {
    QTemporaryDir dir;
    WriteSavedSelections(dir.path(), {"Омск", "Новосибирск"}, {"     Кафе", "Автосервис"}, {"     Аптеки"},
                         {"ремонт авто", "", "Ленина, 10"});
    EXPECT_EQ(FileBytes(dir.filePath("selection1.txt")), ToLegacy("Омск\r\nНовосибирск\r\n"));
    EXPECT_EQ(FileBytes(dir.filePath("selection2.txt")), ToLegacy("     Кафе\r\nАвтосервис\r\n"));
    // The last entry ends with CRLF too, and the empty query is stored as a bare CRLF, so it comes
    // back as an empty entry and is not lost.
    EXPECT_EQ(FileBytes(dir.filePath("selection3.txt")), ToLegacy("ремонт авто\r\n\r\nЛенина, 10\r\n"));

    const TSavedSelections back = ReadSavedSelections(dir.path());
    EXPECT_EQ(back.Rubrics, (QStringList{"     Кафе", "Автосервис"}));
    EXPECT_EQ(back.Queries, (QStringList{"ремонт авто", "", "Ленина, 10"}));

    // With an empty rubric selection the list passed after it goes into selection2.txt. In the
    // first write both lists were filled and only the selection was stored.
    WriteSavedSelections(dir.path(), {}, {}, {"     Аптеки"}, {});
    EXPECT_EQ(FileBytes(dir.filePath("selection2.txt")), ToLegacy("     Аптеки\r\n"));
}

TEST(KeywordsFile, WrittenBackInTheEncodingItWasReadIn) {
    const QString text = QStringLiteral("ремонт авто\r\nЛенина, 10\r\n");
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {
        {"legacy code page", ToLegacy(text)},
        {"UTF-8 with its mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"UTF-16LE with its mark",
         QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("keywords.txt");
        PutBytes(path, row.bytes);
        const TKeywordsFile f = ReadKeywordsFile(path);
        ASSERT_TRUE(f.Existed);
        EXPECT_EQ(f.Lines, (QStringList{"ремонт авто", "Ленина, 10"}));
        // The encoding found by the read has to be handed to the write, otherwise the byte order
        // mark and the code page of the user's file would change.
        WriteKeywordsFile(path, f.Lines, f.Encoding);
        EXPECT_EQ(FileBytes(path), row.bytes);
    }

    QTemporaryDir dir;
    const TKeywordsFile missing = ReadKeywordsFile(dir.filePath("keywords.txt"));
    EXPECT_FALSE(missing.Existed);
    // The Encoding returned for a missing file is usable as it is: the new file comes out in the
    // legacy code page.
    WriteKeywordsFile(dir.filePath("keywords.txt"), {"Ёлки", ""}, missing.Encoding);
    EXPECT_EQ(FileBytes(dir.filePath("keywords.txt")), ToLegacy("Ёлки\r\n\r\n"));
}
