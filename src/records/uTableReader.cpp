#include "records/uTableReader.h"

#include "common/uLib.h"

#include <QFile>
#include <QSet>

namespace {

bool IsPhoneCells(const QString& telephone, const QString& mobileCell, const QString& otherCell) {
    const TPhoneCells cells = SplitPhonesCell(telephone);
    return cells.Mobile == mobileCell && cells.Other == otherCell;
}

// A cell's text after its fixed first character, when it has it.
QString AfterPrefix(const QString& cell, QChar prefix) {
    return cell.startsWith(prefix) ? cell.mid(1) : cell;
}

QString AtLine(qsizetype line, const QString& what) {
    return QStringLiteral("строка %1: %2").arg(line).arg(what);
}

} // namespace

bool SplitTableText(const QString& text, QList<QStringList>& rows, QString& error, qsizetype firstLine) {
    rows.clear();
    error.clear();
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0, line = firstLine;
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

bool TTableRowReader::Feed(const QByteArray& bytes, QString& error) {
    if (fed_ == 0 && (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")))
        wholeText_ = true; // its quotes and line ends are no bytes of their own
    fed_ += bytes.size();
    const qsizetype before = pending_.size();
    pending_ += bytes;
    if (wholeText_)
        return true;
    const qsizetype last = ends_.Scan(bytes.constData(), bytes.size());
    if (last < 0)
        return true;
    const QByteArray lines = pending_.left(before + last + 1);
    pending_.remove(0, lines.size());
    return Take(lines, error);
}

bool TTableRowReader::Finish(QString& error) {
    if (!pending_.isEmpty()) {
        const QByteArray lines = std::move(pending_);
        pending_.clear();
        if (!Take(lines, error))
            return false;
    }
    if (fed_ == 0) {
        error = QStringLiteral("пустой файл");
        return false;
    }
    if (!headerRead_) {
        error = QStringLiteral("нет строки заголовка");
        return false;
    }
    return true;
}

bool TTableRowReader::Take(const QByteArray& lines, QString& error) {
    QString text;
    if (!decided_) {
        text = DecodeTextBytes(lines, &encoding_);
        decided_ = true;
    } else {
        text = encoding_ == TTextEncoding::Utf8 ? QString::fromUtf8(lines) : FromLegacy(lines);
    }
    QList<QStringList> rows;
    if (!SplitTableText(text, rows, error, line_))
        return false;
    line_ += text.count(QLatin1Char('\n'));
    for (QStringList& row : rows) {
        if (!headerRead_) {
            if (!TakeHeader(row, lines, error))
                return false;
            continue;
        }
        // Rows are numbered as a spreadsheet shows them, the header being row 1.
        const qsizetype number = records_++ + 2;
        if (row.size() != table_.FileHeader.size()) {
            error = QStringLiteral("запись %1: %2 ячеек, а в заголовке %3")
                        .arg(number)
                        .arg(row.size())
                        .arg(table_.FileHeader.size());
            return false;
        }
        if (row[0].size() < 2 || !row[0].startsWith(QLatin1Char('\''))) {
            error =
                QStringLiteral("запись %1: ячейка ID не \"'\" и номер: %2").arg(number).arg(row[0].left(40));
            return false;
        }
        // Cells come back as the text they were written from, the workbook's and the store's form.
        for (qsizetype c = 0; c < row.size(); ++c)
            if (guards_[c] != TFormulaGuard::None && row[c].startsWith(QLatin1Char('\'')))
                row[c] = UnguardedCell(row[c], guards_[c]);
        // Every table comes back in the columns this version writes, the ones it lacks empty.
        if (!table_.WrittenAsNow()) {
            QStringList wide;
            wide.reserve(from_.size());
            for (const qsizetype f : from_)
                wide << (f >= 0 ? row[f] : QString());
            row = std::move(wide);
        }
        row_(table_, row);
    }
    return true;
}

bool TTableRowReader::TakeHeader(QStringList& header, const QByteArray& lines, QString& error) {
    if (!OptionsOfHeader(header, table_.Options)) {
        error = QStringLiteral("заголовок не таблицы программы: ") + header.join(QLatin1Char(';')).left(200);
        return false;
    }
    const qsizetype firstEnd = lines.indexOf('\n');
    table_.Kind = firstEnd > 0 && lines[firstEnd - 1] == '\r' ? TTableKind::Final : TTableKind::Current;
    guards_ = FormulaGuards(header);
    table_.FileHeader = std::move(header);
    table_.Header = TableHeader(table_.Options);
    for (const QString& name : table_.Header)
        from_ << table_.FileHeader.indexOf(name);
    headerRead_ = true;
    return true;
}

bool ReadTableBytes(const QByteArray& bytes, TTableText& table, QString& error) {
    QList<QStringList> rows;
    TTableRowReader reader([&rows](const TTableText&, QStringList& row) { rows << std::move(row); });
    if (!reader.Feed(bytes, error) || !reader.Finish(error)) {
        table = {};
        return false;
    }
    table = reader.Table();
    table.Rows = std::move(rows);
    return true;
}

bool ReadTableFileRows(const QString& path, TTableText& table, const TTableRowReader::TRowFn& row,
                       QString& error) {
    table = {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("не удалось открыть: ") + f.errorString();
        return false;
    }
    TTableRowReader reader(row);
    while (!f.atEnd()) {
        const QByteArray piece = f.read(1 << 20);
        if (piece.isEmpty() && f.error() != QFileDevice::NoError) {
            error = QStringLiteral("не удалось прочитать: ") + f.errorString();
            return false;
        }
        if (!reader.Feed(piece, error))
            return false;
    }
    if (!reader.Finish(error))
        return false;
    table = reader.Table();
    return true;
}

bool ReadTableFile(const QString& path, TTableText& table, QString& error) {
    QList<QStringList> rows;
    if (!ReadTableFileRows(
            path, table, [&rows](const TTableText&, QStringList& row) { rows << std::move(row); }, error))
        return false;
    table.Rows = std::move(rows);
    return true;
}

qsizetype WholeLinesLength(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return bytes.size();
    TTableLineEnds ends;
    return ends.Scan(bytes.constData(), bytes.size()) + 1;
}

QString TelephoneOfPhoneCells(const QString& mobileCell, const QString& otherCell) {
    const QString mobile = AfterPrefix(mobileCell, u' ');
    const QString other = AfterPrefix(otherCell, u' ');
    auto join = [&](const QString& mobileText) {
        QStringList parts;
        if (!mobileText.isEmpty())
            parts << mobileText;
        if (!other.isEmpty())
            parts << other;
        return parts.join(QStringLiteral(" | "));
    };
    // The writer drops every "+" of a mobile number, so "+7-9..." comes back as "7-9...", which
    // only counts as mobile again with its "+". The cells are kept whole: splitting them at ","
    // would break a number that holds a comma of its own.
    for (const QString& candidate : {mobile, QLatin1Char('+') + mobile}) {
        const QString telephone = join(mobile.isEmpty() ? QString() : candidate);
        if (IsPhoneCells(telephone, mobileCell, otherCell))
            return telephone;
    }
    // Cells no writer of ours made (edited by hand): kept as near as they go.
    return join(mobile);
}

TRecord RecordFromTableCells(const QStringList& cells, const TTableOptions& options, TTableKind kind) {
    TRecord r;
    qsizetype i = 0;
    QString mobile;
    for (const TTableColumn& c : kTableColumns) {
        if (!TableHasColumn(options, c))
            continue;
        const QString cell = cells.value(i++);
        switch (c.Form) {
        case TCellForm::Text:
        case TCellForm::Address: // the street and note joined: the whole cell as the street writes it again
            r[c.Source] = cell;
            break;
        case TCellForm::Id:
            r[c.Source] = AfterPrefix(cell, u'\'');
            break;
        case TCellForm::MobilePhones:
            mobile = cell;
            break;
        case TCellForm::OtherPhones:
            r[c.Source] = TelephoneOfPhoneCells(mobile, cell);
            break;
        case TCellForm::Fax:
            r[c.Source] = kind == TTableKind::Final ? AfterPrefix(cell, u' ') : cell;
            break;
        }
    }
    return r;
}
