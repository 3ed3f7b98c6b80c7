#include "records/uWorkbook.h"

#include "common/uSafeFile.h"
#include "records/uColumns.h"
#include "sitecrawl/PunyCode.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>
#include <xlsxwriter.h>

namespace {

// The type of a header's cells; a header not of our tables has text.
TSheetType KindOf(const QString& header) {
    for (const TTableColumn& c : kTableColumns)
        if (header == QStringView(c.Header))
            return c.Sheet;
    return TSheetType::Text;
}

constexpr qsizetype kMaxCellText = 32767; // what one spreadsheet cell holds
constexpr double kMaxWidth = 60;
constexpr double kMinWidth = 4;
constexpr lxw_row_t kRowsPerSheet = LXW_ROW_MAX - 1; // the header takes a row of every sheet

QString FirstToken(const QString& text, const QRegularExpression& separators) {
    for (const QString& token : text.split(separators, Qt::SkipEmptyParts))
        return token;
    return {};
}

QString SiteLink(const QString& cell) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Sites are joined with " | "; a site may carry its comment after a space.
    QString site;
    for (const QString& item : cell.split(QStringLiteral(" | "))) {
        site = FirstToken(item, spaces);
        if (!site.isEmpty())
            break;
    }
    if (site.isEmpty())
        return {};
    const qsizetype scheme = site.indexOf(QLatin1String("://"));
    if (scheme < 0)
        site.prepend(QStringLiteral("http://"));
    else if (!site.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
             !site.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return {};
    return PrepareFetchUrl(site);
}

QString MailLink(const QString& cell) {
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (const QString& token : cell.split(separators, Qt::SkipEmptyParts))
        if (token.contains(QLatin1Char('@')) && !token.contains(QLatin1Char(':')))
            return QStringLiteral("mailto:") + token;
    return {};
}

qsizetype LongestLine(const QString& text) {
    qsizetype longest = 0;
    for (const QStringView line : QStringView(text).split(u'\n'))
        longest = std::max(longest, line.size());
    return longest;
}

struct TFormats {
    lxw_format* Bold = nullptr;
    lxw_format* Date = nullptr;
    lxw_format* Link = nullptr;
};

lxw_error WriteText(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const QString& text) {
    if (text.isEmpty())
        return LXW_NO_ERROR;
    return worksheet_write_string(ws, r, c, text.left(kMaxCellText).toUtf8().constData(), nullptr);
}

// Writes one cell as its column's type; returns its width in characters.
qsizetype WriteCell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, TSheetType kind, const QString& header,
                    const QString& cell, const TFormats& formats, lxw_error& err) {
    switch (kind) {
    case TSheetType::Id: {
        // The apostrophe only keeps the CSV's id a text; here the cell is text anyway.
        const QString id = cell.startsWith(QLatin1Char('\'')) ? cell.mid(1) : cell;
        err = WriteText(ws, r, c, id);
        return id.size();
    }
    case TSheetType::Number: {
        bool ok = false;
        const double value = QLocale::c().toDouble(cell.trimmed(), &ok);
        if (!ok)
            break;
        err = worksheet_write_number(ws, r, c, value, nullptr);
        return cell.trimmed().size();
    }
    case TSheetType::Date: {
        const QDate date = QDate::fromString(cell.trimmed(), QStringLiteral("dd.MM.yyyy"));
        if (!date.isValid())
            break;
        lxw_datetime when{date.year(), date.month(), date.day(), 0, 0, 0};
        err = worksheet_write_datetime(ws, r, c, &when, formats.Date);
        return 10;
    }
    case TSheetType::Site:
    case TSheetType::Mail: {
        const QString formula = LinkFormula(CellLink(header, cell), cell);
        if (formula.isEmpty())
            break;
        err = worksheet_write_formula_str(ws, r, c, formula.toUtf8().constData(), formats.Link,
                                          cell.toUtf8().constData());
        return LongestLine(cell);
    }
    case TSheetType::Text:
        break;
    }
    err = WriteText(ws, r, c, cell);
    return LongestLine(cell);
}

QString LibraryError(const char* what, lxw_error err) {
    return QStringLiteral("Cannot %1 the workbook. %2")
        .arg(QLatin1String(what), QString::fromUtf8(lxw_strerror(err)));
}

// Builds the workbook in `file`; false with `error` on the first failure.
bool BuildWorkbook(const QByteArray& file, QByteArray tmpdir, const QStringList& header, qsizetype rowCount,
                   const TTableRowFn& row, QString& error) {
    lxw_workbook_options options{};
    // Rows go to disk as they are written: a long harvest's workbook need not fit in memory.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir.data();
    lxw_workbook* wb = workbook_new_opt(file.constData(), &options);
    if (!wb) {
        error = QStringLiteral("Cannot create the workbook.");
        return false;
    }
    TFormats formats;
    formats.Bold = workbook_add_format(wb);
    format_set_bold(formats.Bold);
    formats.Date = workbook_add_format(wb);
    format_set_num_format(formats.Date, "dd.mm.yyyy");
    formats.Link = workbook_get_default_url_format(wb);

    const lxw_col_t columns = lxw_col_t(header.size());
    std::vector<TSheetType> kinds;
    std::vector<double> widths;
    for (const QString& h : header) {
        kinds.push_back(KindOf(h));
        widths.push_back(double(h.size()) + 3); // the bold header and its filter button
    }

    lxw_error err = LXW_NO_ERROR;
    std::vector<std::pair<lxw_worksheet*, lxw_row_t>> sheets; // sheet, rows under its header
    qsizetype next = 0;
    do {
        const QString name =
            sheets.empty() ? QStringLiteral("Данные") : QStringLiteral("Данные %1").arg(sheets.size() + 1);
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.toUtf8().constData());
        if (!ws) {
            err = LXW_ERROR_MEMORY_MALLOC_FAILED;
            break;
        }
        for (lxw_col_t c = 0; c < columns && err == LXW_NO_ERROR; ++c)
            err = worksheet_write_string(ws, 0, c, header[c].toUtf8().constData(), formats.Bold);
        lxw_row_t r = 0;
        for (; r < kRowsPerSheet && next < rowCount && err == LXW_NO_ERROR; ++r, ++next) {
            const QStringList cells = row(next);
            for (lxw_col_t c = 0; c < columns && c < lxw_col_t(cells.size()) && err == LXW_NO_ERROR; ++c) {
                const qsizetype width = WriteCell(ws, r + 1, c, kinds[c], header[c], cells[c], formats, err);
                widths[c] = std::max(widths[c], double(width) + 1);
            }
        }
        sheets.emplace_back(ws, r);
    } while (next < rowCount && err == LXW_NO_ERROR);

    for (const auto& [ws, rows] : sheets) {
        if (err != LXW_NO_ERROR)
            break;
        worksheet_freeze_panes(ws, 1, 0);
        if (columns > 0)
            err = worksheet_autofilter(ws, 0, 0, rows, columns - 1);
        for (lxw_col_t c = 0; c < columns && err == LXW_NO_ERROR; ++c)
            err = worksheet_set_column(ws, c, c, std::clamp(widths[c], kMinWidth, kMaxWidth), nullptr);
    }
    if (err != LXW_NO_ERROR) {
        error = LibraryError("fill", err);
        workbook_close(wb);
        return false;
    }
    err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        error = LibraryError("write", err);
        return false;
    }
    return true;
}

} // namespace

QString WorkbookPathFor(const QString& tablePath) {
    if (tablePath.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return tablePath.chopped(4) + QStringLiteral(".xlsx");
    return tablePath + QStringLiteral(".xlsx");
}

QString CellLink(const QString& header, const QString& cell) {
    switch (KindOf(header)) {
    case TSheetType::Site:
        return SiteLink(cell);
    case TSheetType::Mail:
        return MailLink(cell);
    default:
        return {};
    }
}

QString LinkFormula(const QString& link, const QString& text) {
    // A spreadsheet takes at most 255 characters in a string of a formula, and in a link target,
    // and 8192 in a whole formula; a longer text is joined from pieces.
    constexpr qsizetype kMaxString = 255;
    constexpr qsizetype kMaxFormula = 8192;
    if (link.isEmpty() || link.size() > kMaxString || text.isEmpty() || text.size() > kMaxFormula)
        return {};
    const auto quoted = [](QStringView piece) {
        QString out = QStringLiteral("\"");
        for (const QChar ch : piece) {
            out += ch;
            if (ch == QLatin1Char('"'))
                out += ch;
        }
        return out + QLatin1Char('"');
    };
    QString formula = QStringLiteral("HYPERLINK(") + quoted(link) + QLatin1Char(',');
    for (qsizetype at = 0; at < text.size();) {
        qsizetype size = std::min(kMaxString, text.size() - at);
        // A piece never ends between the two halves of a character.
        if (at + size < text.size() && text[at + size - 1].isHighSurrogate())
            --size;
        if (at > 0)
            formula += QLatin1Char('&');
        formula += quoted(QStringView(text).mid(at, size));
        at += size;
    }
    formula += QLatin1Char(')');
    return formula.size() <= kMaxFormula ? formula : QString();
}

bool WriteWorkbook(const QString& path, const QStringList& header, qsizetype rowCount, const TTableRowFn& row,
                   QString& error) {
    error.clear();
    // The library writes a file of its own at the end; it is made aside and then goes through the
    // same replace-when-complete write as every other file.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        error = QStringLiteral("Cannot create a temporary directory. ") + scratch.errorString();
        return false;
    }
    const QString built = scratch.filePath(QStringLiteral("book.xlsx"));
    if (!BuildWorkbook(QFile::encodeName(built), QFile::encodeName(scratch.path()), header, rowCount, row,
                       error))
        return false;
    QFile file(built);
    const auto unreadable = [&] {
        error = QStringLiteral("Cannot read the workbook built in \"%1\". %2")
                    .arg(QDir::toNativeSeparators(built), file.errorString());
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable();
    // Copied in pieces: a large workbook need not sit in memory whole.
    TSafeFile target(path);
    bool written = target.Open();
    for (QByteArray piece; written && !(piece = file.read(1 << 20)).isEmpty();)
        written = target.write(piece) == piece.size();
    if (written && file.error() != QFileDevice::NoError)
        return unreadable();
    if (!written || !target.Commit()) {
        error = target.ErrorText();
        return false;
    }
    return true;
}
