#pragma once
// The result table as a spreadsheet workbook beside the CSV: the same header and cells, typed by
// their column (ids and phones stay text, coordinates are numbers, the two dates dates), sites and
// e-mails as links, the header frozen and bold under an autofilter, widths fitted to the content.
// Pure of any console: callers log. Any thread; nothing shared.

#include <QString>
#include <QStringList>
#include <functional>

// The cells of table row i (0 = the first row under the header), as the CSV holds them.
using TTableRowFn = std::function<QStringList(qsizetype)>;

// "dir/data12.csv" -> "dir/data12.xlsx"; a name without ".csv" gets ".xlsx" added.
QString WorkbookPathFor(const QString& tablePath);

// The target of a cell's link: the first site (with "http://" when it has no scheme, the host in
// Punycode) for the site column, "mailto:" and the first address for the e-mail columns; empty
// for other columns and for cells without an address.
QString CellLink(const QString& header, const QString& cell);

// The formula that shows `text` as a link to `link` (a HYPERLINK call, its strings quoted); empty
// when a spreadsheet would not take it: no link, a link over 255 characters, or a text too long
// for a formula. A formula rather than a sheet hyperlink: a sheet holds at most 65 530 of those,
// and the writer keeps 2 KB of memory for each until the file is closed.
QString LinkFormula(const QString& link, const QString& text);

// Writes the workbook to `path` through a temporary file renamed over it, so a failure leaves
// nothing half-written. False with `error` when the workbook could not be made or written.
bool WriteWorkbook(const QString& path, const QStringList& header, qsizetype rowCount, const TTableRowFn& row,
                   QString& error);
