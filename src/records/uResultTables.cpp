#include "records/uResultTables.h"

#include "common/uLib.h"
#include "common/uSafeFile.h"
#include "common/uTextFile.h"
#include "records/uWorkbook.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <array>
#include <iterator>

namespace {

// Spaces and control characters, the characters a blank name may consist of.
bool IsBlank(QChar c) {
    return c.unicode() <= 0x20;
}

QString TrimBlank(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool IsMobile(const QString& phone) {
    static const std::array<QString, 7> prefixes = {QStringLiteral("8-9"),       QStringLiteral("89"),
                                                    QStringLiteral("+7-9"),      QStringLiteral("8\u20139"),
                                                    QStringLiteral("+7\u20139"), QStringLiteral("8-7"),
                                                    QStringLiteral("8\u20137")};
    if (phone.startsWith(QLatin1Char('0')))
        return true;
    for (const QString& p : prefixes)
        if (phone.startsWith(p))
            return true;
    return false;
}

QString PhoneGroupText(const QStringList& phones) {
    const QString lineBreak = QStringLiteral("\r\n");
    QString text;
    for (const QString& phone : phones)
        text += phone + lineBreak;
    return TrimBlank(text).replace(lineBreak, QStringLiteral(","));
}

qsizetype TableRecordCount(const TColumnStore& store) {
    return CountCheckPasses(store) ? store.RecordCount() : CompleteRecordCount(store);
}

} // namespace

TPhoneCells SplitPhonesCell(const QString& telephone) {
    QStringList mobile, other;
    for (const QString& phone : telephone.split(QStringLiteral(" | "))) {
        if (IsMobile(phone))
            mobile.append(QString(phone).remove(QLatin1Char('+')));
        else
            other.append(phone);
    }
    return {QLatin1Char(' ') + PhoneGroupText(mobile), QLatin1Char(' ') + PhoneGroupText(other)};
}

QStringList TableHeader(const TTableOptions& options) {
    QStringList h;
    for (const TTableColumn& c : kTableColumns)
        if (TableHasColumn(options, c))
            h << QString::fromUtf16(c.Header);
    return h;
}

bool IsBlankName(const QString& name) {
    return TrimBlank(name).isEmpty();
}

QStringList TableCells(const TColumnStore& s, qsizetype i, const TTableOptions& options, TTableKind kind) {
    const TPhoneCells phones = SplitPhonesCell(s[Column::Telephone].value(i));
    QStringList cells;
    cells.reserve(qsizetype(std::size(kTableColumns)));
    for (const TTableColumn& c : kTableColumns) {
        if (!TableHasColumn(options, c))
            continue;
        switch (c.Form) {
        case TCellForm::Text:
            cells << s[c.Source].value(i);
            break;
        case TCellForm::Id:
            cells << QLatin1Char('\'') + s[c.Source].value(i);
            break;
        case TCellForm::Address: {
            QString address = s[c.Source].value(i);
            const QString note = s[Column::AddressNote].value(i);
            if (!note.isEmpty())
                address += QStringLiteral(", ") + note;
            cells << address;
            break;
        }
        case TCellForm::MobilePhones:
            cells << phones.Mobile;
            break;
        case TCellForm::OtherPhones:
            cells << phones.Other;
            break;
        case TCellForm::Fax: {
            QString fax = s[c.Source].value(i);
            if (kind == TTableKind::Final)
                fax.prepend(QLatin1Char(' '));
            cells << fax;
            break;
        }
        }
    }
    return cells;
}

namespace {

// Doubled quotes keep names such as ООО "Ромашка" in one cell of a spreadsheet.
void AppendQuoted(QString& line, const QString& text) {
    line += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == u'"')
            line += QLatin1Char('"');
        line += c;
    }
    line += QLatin1Char('"');
}

bool LooksLikeFormula(const QString& text) {
    if (text.isEmpty())
        return false;
    switch (text[0].unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
    case u'\'':
        return true;
    default:
        return false;
    }
}

bool IsNumberText(const QString& text) {
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

bool NeedsGuard(const QString& text, TFormulaGuard guard) {
    if (guard == TFormulaGuard::None || !LooksLikeFormula(text))
        return false;
    return guard == TFormulaGuard::Text || !IsNumberText(text);
}

} // namespace

QList<TFormulaGuard> FormulaGuards(const QStringList& header) {
    QList<TFormulaGuard> guards(header.size(), TFormulaGuard::Text);
    for (qsizetype i = 0; i < header.size(); ++i) {
        for (const TTableColumn& c : kTableColumns) {
            if (header[i] != QStringView(c.Header))
                continue;
            // Phone cells open with a space and the ID cell with its apostrophe already.
            const bool text =
                c.Form == TCellForm::Text || c.Form == TCellForm::Address || c.Form == TCellForm::Fax;
            guards[i] = !text                           ? TFormulaGuard::None
                        : c.Sheet == TSheetType::Number ? TFormulaGuard::Number
                                                        : TFormulaGuard::Text;
            break;
        }
    }
    return guards;
}

QString GuardedCell(const QString& text, TFormulaGuard guard) {
    return NeedsGuard(text, guard) ? QLatin1Char('\'') + text : text;
}

QString UnguardedCell(const QString& cell, TFormulaGuard guard) {
    if (cell.size() < 2 || cell[0] != u'\'')
        return cell;
    const QString text = cell.mid(1);
    return NeedsGuard(text, guard) ? text : cell;
}

QString TableLine(const QStringList& cells, const QList<TFormulaGuard>& guards) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(';');
        AppendQuoted(line, GuardedCell(cells[i], guards.value(i, TFormulaGuard::Text)));
    }
    return line;
}

QString HeaderLine(const QStringList& header) {
    return TableLine(header, FormulaGuards(header));
}

bool CountCheckPasses(const TColumnStore& store) {
    qsizetype sum = 0;
    for (const Column c : kCheckedColumns)
        sum += store[c].size();
    return sum == qsizetype(kCheckedColumns.size()) * store[Column::ID].size();
}

QString CountCheckLengths(const TColumnStore& store) {
    QStringList lengths;
    for (const Column c : kCheckedColumns)
        lengths << QString::number(store[c].size());
    return lengths.join(QLatin1Char(','));
}

qsizetype CompleteRecordCount(const TColumnStore& store) {
    qsizetype count = store[Column::ID].size();
    for (const TTextColumn& list : store.Columns())
        count = std::min(count, list.size());
    return count;
}

bool WriteTable(QIODevice& out, const TColumnStore& store, qsizetype recordCount,
                const TTableOptions& options, TTableKind kind) {
    const QString lineEnd = kind == TTableKind::Final ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // Encoded and written in chunks: a whole table of a long run need not sit in memory twice.
    constexpr qsizetype kChunk = qsizetype(64) * 1024;
    QString buffer;
    buffer.reserve(kChunk + 4096);
    auto flush = [&] {
        const QByteArray bytes = ToLegacy(buffer);
        buffer.clear();
        return out.write(bytes) == bytes.size();
    };
    const QStringList header = TableHeader(options);
    const QList<TFormulaGuard> guards = FormulaGuards(header);
    buffer += TableLine(header, guards) + lineEnd;
    for (qsizetype i = 0; i < recordCount; ++i) {
        if (IsBlankName(store[Column::OrgName].value(i)))
            continue;
        buffer += TableLine(TableCells(store, i, options, kind), guards) + lineEnd;
        if (buffer.size() >= kChunk && !flush())
            return false;
    }
    return flush();
}

qsizetype TableRowCount(const TColumnStore& store, qsizetype recordCount) {
    qsizetype rows = 0;
    for (qsizetype i = 0; i < recordCount; ++i)
        if (!IsBlankName(store[Column::OrgName].value(i)))
            ++rows;
    return rows;
}

qsizetype TTableLineEnds::Scan(const char* bytes, qsizetype size) {
    qsizetype last = -1;
    for (qsizetype i = 0; i < size; ++i) {
        if (bytes[i] == '"') {
            quoted_ = !quoted_;
        } else if (bytes[i] == '\n' && !quoted_) {
            ++count_;
            last = i;
        }
    }
    return last;
}

namespace {
// Rows of a written table by its own quoting: a cell's line breaks (a card's text may hold CR LF)
// end no row.
qsizetype CountTableLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    TTableLineEnds ends;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        if (chunk.isEmpty())
            return -1;
        ends.Scan(chunk.constData(), chunk.size());
    }
    return ends.Count();
}
} // namespace

QByteArray TableBytes(const TColumnStore& store, const TTableOptions& options, TTableKind kind) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    WriteTable(out, store, TableRecordCount(store), options, kind);
    return bytes;
}

QString FinalTableName(int32_t tick) {
    return QStringLiteral("data%1.csv").arg(tick);
}

bool FinalTableTick(const QString& name, int32_t& tick) {
    static const QRegularExpression form(QStringLiteral("^data(-?[0-9]{1,10})\\.csv$"));
    const QRegularExpressionMatch m = form.match(name);
    bool ok = false;
    const qint64 number = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
    if (!ok || number < INT32_MIN || number > INT32_MAX || FinalTableName(int32_t(number)) != name)
        return false;
    tick = int32_t(number);
    return true;
}

QString LostTableName(int32_t tick) {
    return QStringLiteral("lost-%1.csv").arg(tick);
}

QStringList LostTableHeader() {
    return {QStringLiteral("ID"),       QStringLiteral("Город"),       QStringLiteral("Рубрика или запрос"),
            QStringLiteral("Страница"), QStringLiteral("Организаций"), QStringLiteral("Причина")};
}

bool ParseFirmIdLines(const QStringList& lines, QStringList& ids, QString& error) {
    // The catalog's ids are far shorter; the bounds keep a hostile file from becoming a run.
    static const QRegularExpression idForm(QStringLiteral("^[0-9]{1,20}(_[0-9A-Za-z]{1,200})?$"));
    const bool lostTable = !lines.isEmpty() && lines.first() == HeaderLine(LostTableHeader());
    ids.clear();
    for (qsizetype i = lostTable ? 1 : 0; i < lines.size(); ++i) {
        QString id = lostTable ? lines[i].section(QLatin1Char(';'), 0, 0) : lines[i];
        id = id.trimmed();
        // A cell copied from a table of ours comes in its quotes.
        if (id.size() >= 2 && id.startsWith(QLatin1Char('"')) && id.endsWith(QLatin1Char('"')))
            id = id.mid(1, id.size() - 2);
        if (id.startsWith(QLatin1Char('\'')))
            id = id.mid(1);
        if (id.isEmpty())
            continue; // a blank line, or a lost page rather than a firm
        if (!idForm.match(id).hasMatch()) {
            error = QStringLiteral("строка %1 - не ID организации: %2").arg(i + 1).arg(lines[i].left(80));
            return false;
        }
        ids << id;
    }
    if (ids.isEmpty()) {
        error = QStringLiteral("в файле нет ни одного ID организации");
        return false;
    }
    return true;
}

QList<QStringList> LostTableRows(const QList<TLostEntry>& entries) {
    QList<QStringList> rows;
    for (const TLostEntry& e : entries)
        rows << QStringList{e.FirmId.isEmpty() ? QString() : QLatin1Char('\'') + e.FirmId,
                            e.City,
                            e.Source,
                            e.Page,
                            e.Firms > 0 ? QString::number(e.Firms) : QString(),
                            e.Reason};
    return rows;
}

namespace {
// The lines of records [from, to) in the code page, ready for one write.
QByteArray CurrentTableLines(const TColumnStore& store, const TTableOptions& options, qsizetype from,
                             qsizetype to) {
    QString lines;
    const QList<TFormulaGuard> guards = FormulaGuards(TableHeader(options));
    for (qsizetype i = from; i < to; ++i) {
        if (!IsBlankName(store[Column::OrgName].value(i)))
            lines +=
                TableLine(TableCells(store, i, options, TTableKind::Current), guards) + QLatin1Char('\n');
    }
    return ToLegacy(lines);
}

// The file's size when the rows `state` does not cover can be appended: it still ends where the
// last save left it, or past that (a torn row of an interrupted write); -1 when it is gone,
// shorter, or was never written by this run.
qint64 AppendableSize(const QString& path, const TCurrentTableState& state) {
    const QFileInfo info(path);
    return state.Bytes > 0 && info.isFile() && info.size() >= state.Bytes ? info.size() : -1;
}

// Appends `rows`, the lines of the store's records up to `records`, to the file of `size` bytes;
// any thread.
TTableSave AppendCurrentRows(const QString& path, qint64 size, const QByteArray& rows, qsizetype records,
                             TCurrentTableState& state) {
    TTableSave save;
    save.Path = path;
    // A torn row of an interrupted write goes before the new rows do.
    if (size > state.Bytes) {
        QFile file(path);
        if (!file.resize(state.Bytes)) {
            save.Error = QStringLiteral("Cannot write file \"%1\". %2")
                             .arg(QDir::toNativeSeparators(path), file.errorString());
            return save;
        }
    }
    // One write call: a process killed at any moment leaves the rows before it whole.
    TSafeFile file(path, TSafeFile::TMode::Append);
    if (!file.Open() || file.write(rows) != rows.size() || !file.Commit()) {
        save.Error = file.ErrorText();
        return save;
    }
    state = {records, state.Bytes + rows.size()};
    return save;
}
} // namespace

QString CurrentTableSaveFailure(const QString& error) {
    return QStringLiteral("Ошибка сохранения в current.csv: ") + error;
}

TPendingSave BeginCurrentTableSave(const TColumnStore& store, const TTableOptions& options,
                                   const QString& directory, const TLogFn& log, TCurrentTableState* state) {
    TPendingSave pending;
    TTableSave& save = pending.Save;
    if (store[Column::ID].isEmpty())
        return pending;
    if (!CountCheckPasses(store)) {
        log(QStringLiteral("Ошибка в данных, current не сохраняем ") + CountCheckLengths(store));
        return pending;
    }
    log(QStringLiteral("Сохраняем в current.csv"));
    save.Path = QDir(directory).filePath(QStringLiteral("current.csv"));
    if (const qint64 size = state ? AppendableSize(save.Path, *state) : -1; size >= 0) {
        // The rows are taken now: the append may run while the store grows.
        pending.Append = [path = save.Path, size, state, records = store.RecordCount(),
                          rows = CurrentTableLines(store, options, state->Records, store.RecordCount())] {
            return AppendCurrentRows(path, size, rows, records, *state);
        };
        return pending;
    }
    // The temporary file is renamed over the old one only when complete, so a crash or a full
    // disk in the middle of a save leaves the previous good table.
    TSafeFile file(save.Path);
    if (!file.Open() || !WriteTable(file, store, store.RecordCount(), options, TTableKind::Current) ||
        !file.Commit())
        save.Error = file.ErrorText();
    if (!save.Error.isEmpty())
        log(CurrentTableSaveFailure(save.Error));
    else if (state)
        *state = {store.RecordCount(), QFileInfo(save.Path).size()};
    return pending;
}

TTableSave SaveCurrentTable(const TColumnStore& store, const TTableOptions& options, const QString& directory,
                            const TLogFn& log, TCurrentTableState* state) {
    TPendingSave pending = BeginCurrentTableSave(store, options, directory, log, state);
    if (!pending.Append)
        return pending.Save;
    const TTableSave save = pending.Append();
    if (!save.Error.isEmpty())
        log(CurrentTableSaveFailure(save.Error));
    return save;
}

namespace {
// Writes the workbook beside the table at `save.Path` and logs a failure.
void SaveWorkbook(TTableSave& save, const QStringList& header, qsizetype rowCount, const TTableRowFn& row,
                  const TLogFn& log) {
    save.WorkbookPath = WorkbookPathFor(save.Path);
    log(QStringLiteral("Сохраняем данные в книгу Excel: ") + QDir::toNativeSeparators(save.WorkbookPath));
    if (!WriteWorkbook(save.WorkbookPath, header, rowCount, row, save.WorkbookError))
        log(QStringLiteral("Ошибка сохранения в ") + QFileInfo(save.WorkbookPath).fileName() +
            QStringLiteral(": ") + save.WorkbookError);
}
} // namespace

TTableSave SaveFinalTable(const TColumnStore& store, const TTableOptions& options, const QString& directory,
                          int32_t tick, const TLogFn& log,
                          const std::function<void(const QString&)>& openDocument, bool workbook) {
    TTableSave save;
    const QString name = FinalTableName(tick);
    save.Path = QDir(directory).filePath(name);
    log(QStringLiteral("Сохраняем данные в файл Excel: ") + QDir::toNativeSeparators(save.Path));
    qsizetype count = store.RecordCount();
    if (!CountCheckPasses(store)) {
        // Lines of an uneven store would mix the cells of different firms.
        log(QStringLiteral("Ошибка в данных, сохраняем только полные записи ") + CountCheckLengths(store));
        count = CompleteRecordCount(store);
    }
    // Through a temporary file like the current table: a full disk leaves no table cut off mid-row.
    TSafeFile file(save.Path);
    if (!file.Open() || !WriteTable(file, store, count, options, TTableKind::Final) || !file.Commit())
        save.Error = file.ErrorText();
    if (save.Error.isEmpty()) {
        // The figure the run reports is the file's, not the store's.
        save.Rows = TableRowCount(store, count);
        const qsizetype lines = CountTableLines(save.Path);
        if (lines != save.Rows + 1)
            save.Error = QStringLiteral("в файле %1 строк вместо %2").arg(lines - 1).arg(save.Rows);
    }
    if (!save.Error.isEmpty())
        log(QStringLiteral("Ошибка сохранения в ") + name + QStringLiteral(": ") + save.Error);
    if (workbook) {
        QList<qsizetype> written;
        for (qsizetype i = 0; i < count; ++i)
            if (!IsBlankName(store[Column::OrgName].value(i)))
                written << i;
        SaveWorkbook(
            save, TableHeader(options), written.size(),
            [&](qsizetype row) { return TableCells(store, written[row], options, TTableKind::Final); }, log);
    }
    // A failed write leaves no file behind (the temporary one is removed): nothing to open then.
    if (openDocument && (save.WorkbookWritten() || save.Error.isEmpty())) {
        log(QStringLiteral("Открываем файл с результатами"));
        openDocument(save.WorkbookWritten() ? save.WorkbookPath : save.Path);
    }
    return save;
}

TTableSave SaveTableWorkbook(const QString& tablePath, const QStringList& header, qsizetype rowCount,
                             const TTableRowFn& row, const TLogFn& log) {
    TTableSave save;
    save.Path = tablePath;
    SaveWorkbook(save, header, rowCount, row, log);
    return save;
}

TTableSave SaveTableRows(const QString& path, const QStringList& header, const QList<QStringList>& rows,
                         bool workbook, const TLogFn& log) {
    return SaveTableRows(
        path, header, rows.size(), [&](qsizetype row) { return rows[row]; }, workbook, log);
}

TTableSave SaveTableRows(const QString& path, const QStringList& header, qsizetype rowCount,
                         const TTableRowFn& row, bool workbook, const TLogFn& log) {
    TTableSave save;
    save.Path = path;
    const QList<TFormulaGuard> guards = FormulaGuards(header);
    qsizetype next = -1; // the header first
    try {
        WriteLegacyLines(path, [&](QByteArray& out) {
            if (next >= rowCount)
                return false;
            out += ToLegacy(TableLine(next < 0 ? header : row(next), guards));
            ++next;
            return true;
        });
    } catch (const std::exception& e) {
        save.Error = QString::fromUtf8(e.what());
        log(QStringLiteral("Ошибка сохранения в ") + QFileInfo(path).fileName() + QStringLiteral(": ") +
            save.Error);
    }
    if (workbook)
        SaveWorkbook(save, header, rowCount, row, log);
    return save;
}
