#pragma once
// Reads a workbook back for tests: the zip's parts through zlib, the first sheets' cells, links,
// frozen pane, autofilter and column widths from their XML. Enough for the workbooks we write.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Every stored or deflated member of a zip file by name; empty when the file is no zip.
QMap<QString, QByteArray> ReadZipParts(const QString& path);

struct TXlsxCell {
    QString Type;  // "s" shared, "inlineStr", "str", "n" number (also for dates)
    QString Text;  // the string, or the number as written
    int Style = 0; // index into the cell formats
};

struct TXlsxSheet {
    QList<QList<TXlsxCell>> Rows; // row 0 is the sheet's first row; missing cells are empty
    // Cell reference ("M2") -> link target, of a hyperlink or of a HYPERLINK formula.
    QMap<QString, QString> Links;
    QString FrozenTopLeft; // topLeftCell of a frozen pane, or empty
    QString AutoFilter;    // the autofilter's range, or empty
    QList<double> Widths;  // column widths by column index (0 when not set)
};

struct TXlsxBook {
    QStringList SheetNames;
    QList<TXlsxSheet> Sheets;
    QList<bool> BoldStyles;       // by cell format index: its font is bold
    QList<QString> NumberFormats; // by cell format index: the number format code, or empty
};

// False with `error` when a part is missing or does not parse.
bool ReadXlsx(const QString& path, TXlsxBook& book, QString& error);

// A cell's text as the workbook shows it in the CSV's terms: numbers as written, dates
// (serial numbers in a date format) as dd.MM.yyyy.
QString CellAsText(const TXlsxBook& book, const TXlsxCell& cell);
