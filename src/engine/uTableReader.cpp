#include "engine/uTableReader.h"

#include <QSet>

#include "common/uTextFile.h"

#include <QFile>

namespace {

QString AtLine(qsizetype line, const QString& what) {
    return QStringLiteral("строка %1: %2").arg(line).arg(what);
}

} // namespace

bool SplitTableText(const QString& text, QList<QStringList>& rows, QString& error) {
    rows.clear();
    error.clear();
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0, line = 1;
    QStringList row;
    QString cell;
    auto lineEndAt = [&](qsizetype at) -> qsizetype {
        if (at < n && p[at] == u'\n')
            return 1;
        if (at + 1 < n && p[at] == u'\r' && p[at + 1] == u'\n')
            return 2;
        return 0;
    };
    while (i < n) {
        if (row.isEmpty()) {
            if (const qsizetype end = lineEndAt(i)) {
                i += end;
                ++line;
                continue;
            }
        }
        if (p[i] != u'"') {
            error = AtLine(line, QStringLiteral("ячейка не начинается с кавычки"));
            return false;
        }
        const qsizetype cellLine = line;
        ++i;
        cell.clear();
        while (true) {
            if (i >= n) {
                error = AtLine(cellLine, QStringLiteral("кавычка ячейки не закрыта до конца файла"));
                return false;
            }
            const QChar c = p[i];
            if (c == u'"') {
                if (i + 1 < n && p[i + 1] == u'"') {
                    cell += c;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            if (c == u'\n')
                ++line;
            cell += c;
            ++i;
        }
        row << cell;
        if (i < n && p[i] == u';') {
            ++i;
            continue;
        }
        const qsizetype end = lineEndAt(i);
        if (end == 0 && i < n) {
            error = AtLine(line, QStringLiteral("после закрывающей кавычки не \";\" и не конец строки"));
            return false;
        }
        // A last line without its line end still counts: the row is whole.
        i += end;
        ++line;
        rows << row;
        row.clear();
    }
    return true;
}

bool OptionsOfHeader(const QStringList& header, TTableOptions& options) {
    if (header.isEmpty() || header.first() != QLatin1String("ID"))
        return false;
    TTableOptions o;
    QSet<QString> seen;
    for (const QString& name : header) {
        const TTableColumn* column = nullptr;
        for (const TTableColumn& c : kTableColumns)
            if (name == QString::fromUtf16(c.Header))
                column = &c;
        if (!column || seen.contains(name))
            return false;
        seen.insert(name);
        if (column->Option)
            o.*column->Option = true;
    }
    options = o;
    return true;
}

bool ReadTableBytes(const QByteArray& bytes, TTableText& table, QString& error) {
    table = {};
    if (bytes.isEmpty()) {
        error = QStringLiteral("пустой файл");
        return false;
    }
    QList<QStringList> rows;
    if (!SplitTableText(DecodeTextBytes(bytes), rows, error))
        return false;
    if (rows.isEmpty()) {
        error = QStringLiteral("нет строки заголовка");
        return false;
    }
    table.Header = rows.takeFirst();
    if (!OptionsOfHeader(table.Header, table.Options)) {
        error = QStringLiteral("заголовок не таблицы программы: ") +
                table.Header.join(QLatin1Char(';')).left(200);
        return false;
    }
    const qsizetype firstEnd = bytes.indexOf('\n');
    table.Kind = firstEnd > 0 && bytes[firstEnd - 1] == '\r' ? TTableKind::Final : TTableKind::Current;
    // Rows are numbered as a spreadsheet shows them, the header being row 1.
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        if (row.size() != table.Header.size()) {
            error = QStringLiteral("запись %1: %2 ячеек, а в заголовке %3")
                        .arg(r + 2)
                        .arg(row.size())
                        .arg(table.Header.size());
            return false;
        }
        if (row[0].size() < 2 || !row[0].startsWith(QLatin1Char('\''))) {
            error =
                QStringLiteral("запись %1: ячейка ID не \"'\" и номер: %2").arg(r + 2).arg(row[0].left(40));
            return false;
        }
    }
    // Cells come back as the text they were written from, the workbook's and the store's form.
    const QList<TFormulaGuard> guards = FormulaGuards(table.Header);
    for (QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            if (guards[c] != TFormulaGuard::None && row[c].startsWith(QLatin1Char('\'')))
                row[c] = UnguardedCell(row[c], guards[c]);
    // Every table comes back in the columns this version writes, the ones it lacks empty.
    table.FileHeader = table.Header;
    table.Header = TableHeader(table.Options);
    if (!table.WrittenAsNow()) {
        QList<qsizetype> from;
        for (const QString& name : table.Header)
            from << table.FileHeader.indexOf(name);
        for (QStringList& row : rows) {
            QStringList wide;
            wide.reserve(from.size());
            for (const qsizetype f : from)
                wide << (f >= 0 ? row[f] : QString());
            row = std::move(wide);
        }
    }
    table.Rows = std::move(rows);
    return true;
}

bool ReadTableFile(const QString& path, TTableText& table, QString& error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        table = {};
        error = QStringLiteral("не удалось открыть: ") + f.errorString();
        return false;
    }
    return ReadTableBytes(f.readAll(), table, error);
}

qsizetype WholeLinesLength(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return bytes.size();
    TTableLineEnds ends;
    return ends.Scan(bytes.constData(), bytes.size()) + 1;
}
