#include "common/uLib.h"
#include "records/uTableMerge.h"
#include "records/uTableReader.h"
#include "uRecords.h"
#include "uTestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Every kind of cell the reader must get back: quotes, ";" and a line break inside a cell,
// Cyrillic, a 17-digit id, cells that are spaces only.
TColumnStore AwkwardStore() {
    TColumnStore store;
    TRecord r = Firm("70000001032753368", "ООО \"Ромашка\"");
    r[Column::Services] = "Цены: 700р.; Wi-Fi: есть\nДоставка: \"да\"";
    r[Column::Telephone] = "+7-913-123-45-67 | +7 (383) 209-01-23";
    r[Column::FaxNumber] = "209-01-24";
    r[Column::Url] = "http://пример.рф | http://la-rose.ru";
    r[Column::EmailFromSite] = "a@b.ru";
    r[Column::InnFromSite] = "7707083893";
    r[Column::ZIP] = "630099";
    r[Column::Latitude] = "54.98";
    r[Column::Created] = "12.03.2015";
    r[Column::Rating] = "4.6";
    r[Column::ReviewCount] = "12";
    r[Column::Telegram] = "=cmd;\"x\"\r\nt.me/a | @rose";
    r[Column::Status] = "временно не работает (скоро открытие)";
    r[Column::Photos] = "7";
    store.AppendRecord(r);
    store.AppendRecord(Firm("2", "\""));
    store.AppendRecord(Firm("3", " ")); // left out of the table: a blank name
    // Texts the tables guard against spreadsheets, which must come back as they were.
    TRecord f = Firm("4", "=1+2");
    f[Column::FirmDescr] = "'=1+2";
    f[Column::StreetAddress] = "-1";
    f[Column::Services] = "'";
    f[Column::FaxNumber] = "+7 383";
    f[Column::Latitude] = "-54.98";
    f[Column::Longitude] = "@1";
    f[Column::Url] = "'plain";
    store.AppendRecord(f);
    return store;
}

} // namespace

TEST(TableReader, ReadsBackEveryTableTheWriterMakes) {
    const TColumnStore store = AwkwardStore();
    for (int bits = 0; bits < 16; ++bits) {
        const TTableOptions options{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
        for (const TTableKind kind : {TTableKind::Current, TTableKind::Final}) {
            SCOPED_TRACE(testing::Message()
                         << "options " << bits << ", final " << (kind == TTableKind::Final));
            TTableText table;
            QString error;
            ASSERT_TRUE(ReadTableBytes(TableBytes(store, options, kind), table, error))
                << error.toStdString();
            EXPECT_EQ(table.Header, TableHeader(options));
            EXPECT_EQ(table.Options.EmailFromSites, options.EmailFromSites);
            EXPECT_EQ(table.Options.InnFromSites, options.InnFromSites);
            EXPECT_EQ(table.Options.PostalCodes, options.PostalCodes);
            EXPECT_EQ(table.Options.ExtraColumns, options.ExtraColumns);
            EXPECT_EQ(table.Kind, kind);
            ASSERT_EQ(table.Rows.size(), 3);
            EXPECT_EQ(table.Rows[0], TableCells(store, 0, options, kind));
            EXPECT_EQ(table.Rows[1], TableCells(store, 1, options, kind));
            EXPECT_EQ(table.Rows[2], TableCells(store, 3, options, kind));
        }
    }
}

TEST(TableReader, SplitsLooselyWrittenButValidText) {
    QList<QStringList> rows;
    QString error;
    // No line end after the last line, an empty line between rows, an empty cell, CR LF and LF mixed.
    ASSERT_TRUE(SplitTableText("\"a\";\"\"\r\n\r\n\"b;c\";\"d\"\"\"\n\"e\";\"f\"", rows, error))
        << error.toStdString();
    EXPECT_EQ(rows, (QList<QStringList>{{"a", ""}, {"b;c", "d\""}, {"e", "f"}}));
}

TEST(TableReader, RefusesWhatIsNotOneOfOurTables) {
    const QString header = HeaderLine(TableHeader({}));
    QStringList cells = TableCells(AwkwardStore(), 0, {}, TTableKind::Final);
    const QString row = QuotedLine(cells);
    cells[0] = "70000001032753368";
    const QString bareId = QuotedLine(cells);
    struct Row {
        const char* name;
        QString text;
        const char* inError;
    };
    const Row rows[] = {
        {"empty file", "", "пустой файл"},
        {"only empty lines", "\r\n\r\n", "нет строки заголовка"},
        {"someone else's table", "\"Name\";\"Phone\"\r\n\"A\";\"1\"\r\n", "заголовок"},
        {"columns in another order", QuotedLine(TableHeader({}).mid(1) << "ID") + "\r\n", "заголовок"},
        {"a column of no table of ours", QuotedLine(TableHeader({}) << "Комментарий") + "\r\n", "заголовок"},
        {"a column twice", QuotedLine(TableHeader({}) << "Email") + "\r\n", "заголовок"},
        {"plain comma-separated text", "ID,Name\r\n", "строка 1: ячейка не начинается с кавычки"},
        // The row's services cell holds a line break, so its end is on line 3.
        {"a cell without its opening quote", header + "\r\n" + row + ";x\r\n",
         "строка 3: ячейка не начинается"},
        {"an unclosed quote", header + "\r\n\"'1\";\"ab", "строка 2: кавычка ячейки не закрыта"},
        {"a quote inside a cell not doubled", header + "\r\n\"'1\";\"О\"О\"\r\n",
         "строка 2: после закрывающей"},
        {"a short row", header + "\r\n\"'1\";\"А\"\r\n", "запись 2: 2 ячеек, а в заголовке 28"},
        {"an ID without its apostrophe", header + "\r\n" + bareId + "\r\n", "запись 2: ячейка ID"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TTableText table;
        QString error;
        EXPECT_FALSE(ReadTableBytes(ToLegacy(r.text), table, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(r.inError))) << error.toStdString();
    }
}

TEST(TableReader, ATableOfAnEarlierVersionIsReadByItsColumnNames) {
    const TColumnStore store = AwkwardStore();
    const TTableOptions zip{false, false, true};
    // Today's columns without one an earlier version did not write, and two swapped.
    QStringList header = TableHeader(zip);
    const qsizetype updated = header.indexOf("Дата обновления"), name = header.indexOf("Название");
    QStringList cells = TableCells(store, 0, zip, TTableKind::Final);
    QStringList fileHeader = header, fileCells = cells;
    fileHeader.removeAt(updated);
    fileCells.removeAt(updated);
    fileHeader.swapItemsAt(1, name);
    fileCells.swapItemsAt(1, name);
    TTableText table;
    QString error;
    ASSERT_TRUE(ReadTableBytes(ToLegacy(QuotedLine(fileHeader) + "\r\n" + QuotedLine(fileCells) + "\r\n"),
                               table, error))
        << error.toStdString();
    EXPECT_FALSE(table.WrittenAsNow());
    EXPECT_EQ(table.FileHeader, fileHeader);
    EXPECT_EQ(table.Header, header);
    EXPECT_TRUE(table.Options.PostalCodes);
    EXPECT_FALSE(table.Options.EmailFromSites);
    ASSERT_EQ(table.Rows.size(), 1);
    cells[updated].clear(); // the column it lacked comes back empty
    EXPECT_EQ(table.Rows[0], cells);
    // A merge takes it as it takes today's tables.
    const TMergedTable merged = MergeTables({table});
    EXPECT_EQ(merged.Header, header);
    EXPECT_EQ(merged.Rows.value(0), cells);
}

// A merge reads its inputs a piece at a time: wherever the pieces end, the rows and the faults
// found are those of the whole text.
TEST(TableReader, APieceAtATimeGivesTheRowsAndFaultsOfTheWholeText) {
    const QByteArray good = TableBytes(AwkwardStore(), {true, false, true}, TTableKind::Final);
    QByteArray bad = TableBytes(AwkwardStore(), {}, TTableKind::Current);
    bad.insert(bad.lastIndexOf("\"'4\""), "\"'9\";\"short\"\n"); // a short row after a cell's line break
    const QByteArray unclosed = good + "\"'5\";\"ab\r\n";        // its line is counted across the pieces
    for (const QByteArray& bytes :
         {good, bad, unclosed, QByteArray("\xEF\xBB\xBF") + FromLegacy(good).toUtf8()}) {
        TTableText whole;
        QString wholeError;
        const bool wholeRead = ReadTableBytes(bytes, whole, wholeError);
        for (const qsizetype piece : {1, 2, 3, 7, 64, 1000}) {
            SCOPED_TRACE(piece);
            QList<QStringList> rows;
            TTableRowReader reader([&](const TTableText&, QStringList& row) { rows << row; });
            QString error;
            bool read = true;
            for (qsizetype at = 0; read && at < bytes.size(); at += piece)
                read = reader.Feed(bytes.mid(at, piece), error);
            read = read && reader.Finish(error);
            EXPECT_EQ(read, wholeRead);
            EXPECT_EQ(error, wholeError);
            if (wholeRead) {
                EXPECT_EQ(rows, whole.Rows);
                EXPECT_EQ(reader.Table().Header, whole.Header);
                EXPECT_EQ(reader.Table().Kind, whole.Kind);
            }
        }
    }
    TTableText table;
    QString error;
    EXPECT_FALSE(ReadTableBytes(bad, table, error));
    EXPECT_EQ(error, "запись 4: 2 ячеек, а в заголовке 28");
    EXPECT_FALSE(ReadTableBytes(unclosed, table, error));
    EXPECT_EQ(error, "строка 6: кавычка ячейки не закрыта до конца файла");
}

TEST(TableReader, FileThatCannotBeOpenedSaysSo) {
    QTemporaryDir dir;
    TTableText table;
    QString error;
    EXPECT_FALSE(ReadTableFile(dir.filePath("missing.csv"), table, error));
    EXPECT_TRUE(error.contains("не удалось открыть")) << error.toStdString();
}

TEST(TableReader, WholeLinesEndAtTheLastRowEndWhereverTheWriteWasCut) {
    // The awkward row's services cell holds a line break and quotes: neither ends a row.
    const TColumnStore store = AwkwardStore();
    const QByteArray bytes = TableBytes(store, {}, TTableKind::Current);
    QList<qsizetype> rowEnds = {ToLegacy(HeaderLine(TableHeader({})) + "\n").size()};
    const QList<TFormulaGuard> guards = FormulaGuards(TableHeader({}));
    for (const qsizetype i : {0, 1, 3}) // record 2 has a blank name and no row
        rowEnds
            << rowEnds.last() +
                   ToLegacy(TableLine(TableCells(store, i, {}, TTableKind::Current), guards) + "\n").size();
    ASSERT_EQ(rowEnds.last(), bytes.size());
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        qsizetype expected = 0;
        for (const qsizetype end : rowEnds)
            if (end <= cut)
                expected = end;
        const qsizetype whole = WholeLinesLength(bytes.left(cut));
        ASSERT_EQ(whole, expected);
        TTableText table;
        QString error;
        if (whole > 0) {
            ASSERT_TRUE(ReadTableBytes(bytes.left(whole), table, error)) << error.toStdString();
        }
    }
    // UTF-16 text is not looked into.
    const QByteArray utf16 = QByteArray("\xFF\xFE", 2) + QByteArray("\"\0a\0\"\0\n\0\"\0", 10);
    EXPECT_EQ(WholeLinesLength(utf16), utf16.size());
}

namespace {

TTableText Read(const TColumnStore& store, const TTableOptions& options, TTableKind kind) {
    TTableText table;
    QString error;
    EXPECT_TRUE(ReadTableBytes(TableBytes(store, options, kind), table, error)) << error.toStdString();
    return table;
}

} // namespace

TEST(TableMerge, KeepsFirstOccurrencesFillsTheirBlanksAndWidensTheColumns) {
    // An interrupted run's current table without optional columns...
    TColumnStore a;
    TRecord alpha = Firm("1", "Альфа");
    alpha[Column::FaxNumber] = "111";
    a.AppendRecord(alpha);
    a.AppendRecord(Firm("2", "Бета"));
    // ...a final table with every optional column that knows firm 2 better...
    TColumnStore b;
    TRecord beta = Firm("2", "Бета другая");
    beta[Column::Email] = "x@b.ru";
    beta[Column::EmailFromSite] = "b@b.ru";
    beta[Column::ZIP] = "630000";
    beta[Column::Telephone] = "8-913-000-00-00";
    b.AppendRecord(beta);
    b.AppendRecord(Firm("3", "Гамма"));
    // ...and one with site e-mails only, whose firm 3 found an address.
    TColumnStore c;
    TRecord gamma = Firm("3", "Гамма");
    gamma[Column::EmailFromSite] = "g@g.ru";
    c.AppendRecord(gamma);

    const TMergedTable merged =
        MergeTables({Read(a, {}, TTableKind::Current), Read(b, {true, true, true}, TTableKind::Final),
                     Read(c, {true, false, false}, TTableKind::Final)});
    const TTableOptions all{true, true, true};
    EXPECT_EQ(merged.Header, TableHeader(all));
    ASSERT_EQ(merged.Rows.size(), 3);
    EXPECT_EQ(merged.Repeats, 2);
    EXPECT_EQ(merged.FilledCells,
              5); // firm 2: e-mail, site e-mail, postal code, mobile phone; firm 3: site e-mail

    TColumnStore expected;
    alpha[Column::FaxNumber] = "111";
    expected.AppendRecord(alpha);
    TRecord betaKept = beta;
    betaKept[Column::OrgName] = "Бета"; // the first occurrence's name stays
    expected.AppendRecord(betaKept);
    expected.AppendRecord(gamma);
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // In the final table's form: the current table's fax cell gained its space.
        EXPECT_EQ(merged.Rows[i], TableCells(expected, i, all, TTableKind::Final));
    }
}
// Tables with and without the lead columns: the widest columns, and a lead cell kept from whichever
// side has it, the first occurrence's cells first.
TEST(TableMerge, TablesWithAndWithoutTheLeadColumnsKeepTheLeadCells) {
    TColumnStore old;
    old.AppendRecord(Firm("1", "Альфа"));
    old.AppendRecord(Firm("2", "Бета"));
    TColumnStore lead;
    TRecord beta = Firm("2", "Бета");
    beta[Column::Rating] = "4.2";
    beta[Column::WhatsApp] = "https://wa.me/79130000000";
    lead.AppendRecord(beta);
    TRecord gamma = Firm("3", "Гамма");
    gamma[Column::District] = "Центральный";
    lead.AppendRecord(gamma);
    const TTableOptions withLead{.ExtraColumns = true};
    for (const bool leadFirst : {false, true}) {
        SCOPED_TRACE(leadFirst);
        const TTableText a = Read(old, {}, TTableKind::Final), b = Read(lead, withLead, TTableKind::Current);
        const TMergedTable merged =
            MergeTables(leadFirst ? QList<TTableText>{b, a} : QList<TTableText>{a, b});
        EXPECT_EQ(merged.Header, TableHeader(withLead));
        ASSERT_EQ(merged.Rows.size(), 3);
        TColumnStore expected;
        for (const TRecord& r : leadFirst ? QList<TRecord>{beta, gamma, Firm("1", "Альфа")}
                                          : QList<TRecord>{Firm("1", "Альфа"), beta, gamma})
            expected.AppendRecord(r);
        for (qsizetype i = 0; i < 3; ++i)
            EXPECT_EQ(merged.Rows[i], TableCells(expected, i, withLead, TTableKind::Final));
    }
}

TEST(TableCellsBack, PhoneCellsGiveATelephoneThatSplitsIntoThemAgain) {
    const char* telephones[] = {
        "",
        "+7-913-123-45-67 | +7 (383) 209-01-23 | 8-800-100-00-00",
        "+7–913-1 | 8–913-2 | 89131112233 | 0123",
        "+7 (383) 209-01-23",
        "8-913-555-44-33, доб. 12 | +7-999-1",
        "8-7 | 8–7 | | 8-912",
    };
    for (const char* telephone : telephones) {
        SCOPED_TRACE(telephone);
        const TPhoneCells cells = SplitPhonesCell(QString::fromUtf8(telephone));
        const TPhoneCells again = SplitPhonesCell(TelephoneOfPhoneCells(cells.Mobile, cells.Other));
        EXPECT_EQ(again.Mobile, cells.Mobile);
        EXPECT_EQ(again.Other, cells.Other);
    }
}

TEST(TableCellsBack, ARecordReadFromItsCellsIsWrittenWithTheSameCells) {
    TRecord r;
    for (int c = 0; c < kColumnCount; ++c)
        r[Column(c)] = QStringLiteral("c%1 \"q\";x").arg(c);
    r[Column::Telephone] = "+7-913-123-45-67 | +7 (383) 209-01-23";
    r[Column::AddressNote] = "1 этаж";
    r[Column::FaxNumber] = "209-01-24";
    for (int bits = 0; bits < 16; ++bits) {
        const TTableOptions options{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
        for (const TTableKind kind : {TTableKind::Current, TTableKind::Final}) {
            SCOPED_TRACE(bits * 2 + int(kind));
            TColumnStore first;
            first.AppendRecord(r);
            const QStringList cells = TableCells(first, 0, options, kind);
            TColumnStore second;
            second.AppendRecord(RecordFromTableCells(cells, options, kind));
            EXPECT_EQ(TableCells(second, 0, options, kind), cells);
            EXPECT_EQ(second[Column::ID][0], r[Column::ID]);
            EXPECT_EQ(second[Column::OrgName][0], r[Column::OrgName]);
            EXPECT_EQ(second[Column::ZIP][0], options.PostalCodes ? r[Column::ZIP] : QString());
            EXPECT_EQ(second[Column::InnFromSite][0],
                      options.InnFromSites ? r[Column::InnFromSite] : QString());
        }
    }
}
