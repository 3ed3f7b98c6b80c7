#include "records/uResultTables.h"
#include "records/uTableReader.h"
#include "records/uWorkbook.h"
#include "uXlsxRead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TColumnStore TwoFirms() {
    TColumnStore store;
    TRecord r;
    r[Column::ID] = "70000001032753368";
    r[Column::OrgName] = "ООО \"Ромашка\"";
    r[Column::FirmDescr] = "цветы";
    r[Column::Cats] = "Цветы | Сувениры";
    r[Column::Latitude] = "54.98";
    r[Column::Longitude] = "82.891234";
    r[Column::StreetAddress] = "Карла Маркса площадь, 7";
    r[Column::Telephone] = "+7-913-123-45-67 | +7 (383) 209-01-23";
    r[Column::FaxNumber] = "209-01-24";
    r[Column::Url] = "http://пример.рф | http://la-rose.ru";
    r[Column::Email] = "info@la-rose.ru, shop@la-rose.ru";
    r[Column::EmailFromSite] = "sales@la-rose.ru";
    r[Column::InnFromSite] = "7707083893";
    r[Column::Services] = "Цены: 700р.; Wi-Fi: есть";
    r[Column::ZIP] = "030099";
    r[Column::Filcount] = "3";
    r[Column::Created] = "12.03.2015";
    r[Column::Updated] = "01.02.2020";
    r[Column::Rating] = "4.6";
    r[Column::ReviewCount] = "12";
    r[Column::Telegram] = "@rose";
    r[Column::District] = "Центральный";
    r[Column::Photos] = "7";
    store.AppendRecord(r);
    TRecord bare;
    bare[Column::ID] = "2";
    bare[Column::OrgName] = "Без всего";
    bare[Column::Url] = "www.bare.ru";
    bare[Column::Created] = "когда-то"; // not a date: stays text
    store.AppendRecord(bare);
    TRecord blank;
    blank[Column::ID] = "3";
    blank[Column::OrgName] = " "; // in neither table
    store.AppendRecord(blank);
    return store;
}

QString ColumnName(int c) {
    QString name;
    for (++c; c > 0; c = (c - 1) / 26)
        name.prepend(QChar('A' + (c - 1) % 26));
    return name;
}

} // namespace

TEST(Workbook, LinkTargets) {
    struct Row {
        const char* header;
        const char* cell;
        const char* link;
    };
    const Row rows[] = {
        {"Сайт", "http://пример.рф", "http://xn--e1afmkfd.xn--p1ai"},
        {"Сайт", "www.site.ru", "http://www.site.ru"},
        {"Сайт", "https://a.ru/путь | http://b.ru", "https://a.ru/%D0%BF%D1%83%D1%82%D1%8C"},
        {"Сайт", "http://a.ru Основной сайт", "http://a.ru"},
        {"Сайт", "ftp://a.ru", ""},
        {"Сайт", "", ""},
        {"Email", "info@a.ru, sales@a.ru", "mailto:info@a.ru"},
        {"Email с сайта компании", "нет; x@y.ru", "mailto:x@y.ru"},
        {"Email", "без адреса", ""},
        {"Facebook", "http://fb.com/x", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cell);
        EXPECT_EQ(CellLink(QString::fromUtf8(r.header), QString::fromUtf8(r.cell)),
                  QString::fromUtf8(r.link));
    }
    EXPECT_EQ(WorkbookPathFor("/d/data12.csv"), "/d/data12.xlsx");
    EXPECT_EQ(WorkbookPathFor("/d/merged"), "/d/merged.xlsx");
}

TEST(Workbook, LinkFormulas) {
    const QString longText = QString(300, 'a');
    // A character of two halves at the end of the first piece moves whole into the second.
    const QString split = QString(254, 'b') + QString::fromUtf8("😀") + "c";
    struct Row {
        QString link, text, formula;
    };
    const Row rows[] = {
        {"http://a.ru", "a.ru", R"(HYPERLINK("http://a.ru","a.ru"))"},
        {"mailto:x@y.ru", "x@y.ru, \"z\"@y.ru", R"(HYPERLINK("mailto:x@y.ru","x@y.ru, ""z""@y.ru"))"},
        {"http://a.ru/" + QString(243, 'p'), "t",
         R"(HYPERLINK("http://a.ru/)" + QString(243, 'p') + R"(","t"))"},
        {"http://a.ru", longText,
         R"(HYPERLINK("http://a.ru",")" + QString(255, 'a') + R"("&")" + QString(45, 'a') + R"("))"},
        {"http://a.ru", split,
         R"(HYPERLINK("http://a.ru",")" + QString(254, 'b') + R"("&")" + QString::fromUtf8("😀") + R"(c"))"},
        {"http://a.ru/" + QString(244, 'p'), "t", ""}, // a target over 255 characters
        {"", "a.ru", ""},
        {"http://a.ru", "", ""},
        {"http://a.ru", QString(8193, 'a'), ""},
        {"http://a.ru", QString(8000, '"'), ""}, // doubled quotes take it over the formula's limit
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text.left(40).toStdString());
        EXPECT_EQ(LinkFormula(r.link, r.text), r.formula);
    }
}

class WorkbookFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QStringList log, opened;
    TLogFn logger = [this](const QString& line) { log << line; };
    std::function<void(const QString&)> opener = [this](const QString& path) { opened << path; };
};

TEST_F(WorkbookFiles, HoldsTheCsvCellsTypedWithLinksAFrozenBoldHeaderAndAFilter) {
    const TTableOptions all{true, true, true, true};
    const TTableSave save = SaveFinalTable(TwoFirms(), all, dir.path(), 5, logger, opener, true);
    ASSERT_TRUE(save.Written()) << save.Error.toStdString();
    ASSERT_TRUE(save.WorkbookWritten()) << save.WorkbookError.toStdString();
    EXPECT_EQ(save.WorkbookPath, dir.filePath("data5.xlsx"));
    EXPECT_EQ(log,
              (QStringList{"Сохраняем данные в файл Excel: " + QDir::toNativeSeparators(save.Path),
                           "Сохраняем данные в книгу Excel: " + QDir::toNativeSeparators(save.WorkbookPath),
                           "Открываем файл с результатами"}));
    EXPECT_EQ(opened, QStringList{save.WorkbookPath}) << "the workbook is what is opened";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"data5.csv", "data5.xlsx"}));

    TTableText csv;
    QString error;
    ASSERT_TRUE(ReadTableFile(save.Path, csv, error)) << error.toStdString();
    TXlsxBook book;
    ASSERT_TRUE(ReadXlsx(save.WorkbookPath, book, error)) << error.toStdString();
    ASSERT_EQ(book.Sheets.size(), 1);
    const TXlsxSheet& sheet = book.Sheets[0];
    ASSERT_EQ(sheet.Rows.size(), 3) << "the header and the two firms with a name";

    const int columns = int(csv.Header.size());
    for (int c = 0; c < columns; ++c) {
        SCOPED_TRACE(csv.Header[c].toStdString());
        const TXlsxCell head = sheet.Rows[0].value(c);
        EXPECT_EQ(head.Text, csv.Header[c]);
        EXPECT_TRUE(book.BoldStyles.value(head.Style));
        EXPECT_GE(sheet.Widths.value(c), 4);
        EXPECT_LE(sheet.Widths.value(c), 60);
        for (int r = 0; r < 2; ++r) {
            const TXlsxCell cell = sheet.Rows[r + 1].value(c);
            QString expected = csv.Rows[r][c];
            if (c == 0)
                expected.remove(0, 1); // no apostrophe: the cell is text by its type
            EXPECT_EQ(CellAsText(book, cell), expected) << "row " << r;
            const bool number = c == csv.Header.indexOf("Широта") || c == csv.Header.indexOf("Долгота") ||
                                c == csv.Header.indexOf("Рейтинг") || c == csv.Header.indexOf("Отзывов") ||
                                c == csv.Header.indexOf("Фото") ||
                                (r == 0 && (c == csv.Header.indexOf("Дата создания") ||
                                            c == csv.Header.indexOf("Дата обновления")));
            if (!expected.isEmpty()) {
                EXPECT_EQ(cell.Type == "n", number) << "row " << r << ", type " << cell.Type.toStdString();
            }
        }
    }
    EXPECT_GE(sheet.Widths.value(0), 17) << "the id column fits a 17-digit id";
    EXPECT_EQ(sheet.FrozenTopLeft, "A2");
    EXPECT_EQ(sheet.AutoFilter, "A1:" + ColumnName(columns - 1) + "3");
    const QString site = ColumnName(int(csv.Header.indexOf("Сайт")));
    const QString mail = ColumnName(int(csv.Header.indexOf("Email")));
    const QString siteMail = ColumnName(int(csv.Header.indexOf("Email с сайта компании")));
    EXPECT_EQ(sheet.Links, (QMap<QString, QString>{{site + "2", "http://xn--e1afmkfd.xn--p1ai"},
                                                   {site + "3", "http://www.bare.ru"},
                                                   {mail + "2", "mailto:info@la-rose.ru"},
                                                   {siteMail + "2", "mailto:sales@la-rose.ru"}}));
}

TEST_F(WorkbookFiles, EveryRowLinksPastTheSheetsLimitOfHyperlinks) {
    // A sheet takes 65 530 hyperlinks; the links are formulas, so the rows past that link too.
    const int rows = 65600;
    const QString path = dir.filePath("many.xlsx");
    QString error;
    ASSERT_TRUE(WriteWorkbook(
        path, {"ID", "Сайт"}, rows,
        [](qsizetype i) {
            return QStringList{QString::number(i), QStringLiteral("www.f%1.ru").arg(i)};
        },
        error))
        << error.toStdString();
    TXlsxBook book;
    ASSERT_TRUE(ReadXlsx(path, book, error)) << error.toStdString();
    ASSERT_EQ(book.Sheets.size(), 1);
    const TXlsxSheet& sheet = book.Sheets[0];
    EXPECT_EQ(sheet.Links.size(), rows);
    EXPECT_EQ(sheet.Links.value(QStringLiteral("B%1").arg(rows + 1)),
              QStringLiteral("http://www.f%1.ru").arg(rows - 1));
    EXPECT_EQ(sheet.Rows.value(rows).value(1).Text, QStringLiteral("www.f%1.ru").arg(rows - 1));
}

TEST_F(WorkbookFiles, AFailedWorkbookIsLoggedAndTheCsvIsOpened) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("data6.xlsx")); // a target no file can replace
    const TTableSave save = SaveFinalTable(TwoFirms(), {}, dir.path(), 6, logger, opener, true);
    EXPECT_TRUE(save.Written());
    EXPECT_FALSE(save.WorkbookWritten());
    ASSERT_FALSE(save.WorkbookError.isEmpty());
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[2], "Ошибка сохранения в data6.xlsx: " + save.WorkbookError);
    EXPECT_EQ(opened, QStringList{save.Path});
    TTableText csv;
    QString error;
    EXPECT_TRUE(ReadTableFile(save.Path, csv, error)) << error.toStdString();
    EXPECT_EQ(csv.Rows.size(), 2);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"data6.csv"}) << "no temporary file left";
}

TEST_F(WorkbookFiles, WithoutTheSettingOnlyTheCsvIsWritten) {
    const TTableSave save = SaveFinalTable(TwoFirms(), {}, dir.path(), 7, logger, opener);
    EXPECT_TRUE(save.WorkbookPath.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"data7.csv"});
    EXPECT_EQ(opened, QStringList{save.Path});
}
