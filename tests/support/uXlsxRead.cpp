/*
 * Turns an .xlsx file into plain structures that a test can compare. ReadXlsx unpacks the whole
 * archive into memory with ReadZipParts, takes the sheet names from the workbook part, and loads
 * the shared strings before any sheet, because ReadSheet resolves string cells while it reads
 * them. Each XML helper makes one forward pass with a stream reader and carries its state in a few
 * local flags. A cell keeps only the index of its style, so CellAsText needs the book that the
 * cell came from.
 */
#include "uXlsxRead.h"

#include <QDate>
#include <QFile>
#include <QXmlStreamReader>
#include <zlib.h>

namespace {

// Walks from the highest byte down, so bytes 50 4B 01 02 give 0x02014b50. The caller must keep at
// + bytes inside b, and four bytes is the most the result can hold.
quint32 Le(const QByteArray& b, qsizetype at, int bytes) {
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// Unpacks in a single call, so outSize must be big enough for the whole member. Anything short of
// a complete stream gives an empty array, never a partial one.
QByteArray Inflate(const QByteArray& in, qsizetype outSize) {
    QByteArray out(outSize, Qt::Uninitialized);
    z_stream z{};
    // Negative window bits select raw deflate: zip members carry no zlib header or checksum, and
    // with a positive value inflate would reject their first bytes.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    // Frees zlib's state on success and failure alike, which is why the result code is kept and
    // tested only afterwards.
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// "AB12" -> column 27 (0-based), row 11 (0-based).
void CellPosition(const QString& ref, int& col, int& row) {
    col = 0;
    qsizetype i = 0;
    // Base 26 with digits 1 to 26 and no zero: "AB" goes 1, then 1 * 26 + 2 = 28, and the final
    // decrement makes it 27. Letters must be capitals, since 'a' would count as 33.
    for (; i < ref.size() && ref[i].isLetter(); ++i)
        col = col * 26 + (ref[i].unicode() - 'A' + 1);
    col -= 1;
    row = ref.mid(i).toInt() - 1;
}

QStringList SharedStrings(const QByteArray& xml) {
    QStringList out;
    QXmlStreamReader r(xml);
    QString current;
    bool inSi = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("si")) {
            inSi = true;
            current.clear();
        } else if (r.isStartElement() && inSi && r.name() == QLatin1String("t")) {
            // Text split into several formatted runs has one t element per run; they are joined
            // into one string.
            current += r.readElementText();
        } else if (r.isEndElement() && r.name() == QLatin1String("si")) {
            // Added at the end tag even when no text was found, since cells refer to strings by
            // position and a skipped empty one would shift all later indexes.
            out << current;
            inSi = false;
        }
    }
    return out;
}

QMap<QString, QString> Relationships(const QByteArray& xml) {
    QMap<QString, QString> out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("Relationship"))
            out[r.attributes().value("Id").toString()] = r.attributes().value("Target").toString();
    }
    return out;
}

// The target of a HYPERLINK formula: its first argument, quoted strings joined with "&"; empty
// for any other formula.
QString HyperlinkTarget(const QString& formula) {
    const QString call = QStringLiteral("HYPERLINK(");
    if (!formula.startsWith(call))
        return {};
    QString target;
    // Each pass takes one quoted piece and goes on only after "&": HYPERLINK("ab"&"c","x") gives
    // abc and stops at the comma.
    for (qsizetype i = call.size(); i < formula.size() && formula[i] == QLatin1Char('"');) {
        for (++i; i < formula.size(); ++i) {
            if (formula[i] == QLatin1Char('"')) {
                // A doubled quote inside a string means one quote character: the first is skipped
                // and the second appended, so "a""b" yields a"b.
                if (i + 1 < formula.size() && formula[i + 1] == QLatin1Char('"'))
                    ++i;
                else
                    break;
            }
            target += formula[i];
        }
        ++i; // the closing quote
        if (i < formula.size() && formula[i] == QLatin1Char('&'))
            ++i;
        else
            break;
    }
    return target;
}

// A cell is gathered over several events: its start tag resets it, the elements inside fill it,
// and its end tag stores it. Formula links and hyperlink elements share one map, so for the same
// cell the one read later wins.
bool ReadSheet(const QByteArray& xml, const QByteArray& rels, const QStringList& shared, TXlsxSheet& sheet,
               QString& error) {
    const QMap<QString, QString> targets = Relationships(rels);
    QXmlStreamReader r(xml);
    TXlsxCell cell;
    QString ref;
    int col = 0, row = 0;
    bool inCell = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto name = r.name();
            const QXmlStreamAttributes a = r.attributes();
            if (name == QLatin1String("c")) {
                inCell = true;
                cell = {};
                cell.Type = a.hasAttribute("t") ? a.value("t").toString() : QStringLiteral("n");
                cell.Style = a.value("s").toInt();
                ref = a.value("r").toString();
                CellPosition(ref, col, row);
            } else if (inCell && name == QLatin1String("f")) {
                const QString target = HyperlinkTarget(r.readElementText());
                if (!target.isEmpty())
                    sheet.Links[ref] = target;
            } else if (inCell && (name == QLatin1String("v") || name == QLatin1String("t"))) {
                const QString text = r.readElementText();
                // For a shared string the value is an index, so "3" fetches shared[3], or an empty
                // string when out of range. Other text is appended, which joins the runs of an
                // inline string.
                cell.Text = cell.Type == QLatin1String("s") && name == QLatin1String("v")
                                ? shared.value(text.toInt())
                                : cell.Text + text;
            } else if (name == QLatin1String("pane") && a.value("state") == QLatin1String("frozen")) {
                sheet.FrozenTopLeft = a.value("topLeftCell").toString();
            } else if (name == QLatin1String("autoFilter")) {
                sheet.AutoFilter = a.value("ref").toString();
            } else if (name == QLatin1String("col")) {
                // One col element covers a 1-based range. With min 2, max 3 and width 12.5 on an
                // empty list, the widths become 0, 12.5, 12.5.
                for (int c = a.value("min").toInt(); c <= a.value("max").toInt(); ++c) {
                    while (sheet.Widths.size() < c)
                        sheet.Widths << 0;
                    sheet.Widths[c - 1] = a.value("width").toDouble();
                }
            } else if (name == QLatin1String("hyperlink")) {
                // The id is looked up by namespace, so the prefix used in the XML does not matter.
                // An id without a relationship stores an empty target.
                const QString id =
                    a.value("http://schemas.openxmlformats.org/officeDocument/2006/relationships", "id")
                        .toString();
                sheet.Links[a.value("ref").toString()] = targets.value(id);
            }
        } else if (r.isEndElement() && r.name() == QLatin1String("c")) {
            inCell = false;
            // Writers leave out empty cells, so the grid grows to fit: C2 as the first cell makes
            // two rows, the first without cells and the second with three. Rows can therefore
            // differ in length.
            while (sheet.Rows.size() <= row)
                sheet.Rows.append(QList<TXlsxCell>());
            while (sheet.Rows[row].size() <= col)
                sheet.Rows[row].append(TXlsxCell());
            sheet.Rows[row][col] = cell;
        }
    }
    if (r.hasError()) {
        error = r.errorString();
        return false;
    }
    return true;
}

void ReadStyles(const QByteArray& xml, TXlsxBook& book) {
    QList<bool> boldFonts;
    QMap<int, QString> formats;
    QXmlStreamReader r(xml);
    // The flags matter because font and xf elements also occur in other sections of the styles
    // part; counting those would shift the indexes.
    bool inFonts = false, inCellXfs = false;
    while (!r.atEnd()) {
        r.readNext();
        const auto name = r.name();
        if (r.isStartElement()) {
            const QXmlStreamAttributes a = r.attributes();
            if (name == QLatin1String("fonts"))
                inFonts = true;
            else if (name == QLatin1String("cellXfs"))
                inCellXfs = true;
            else if (name == QLatin1String("numFmt"))
                formats[a.value("numFmtId").toInt()] = a.value("formatCode").toString();
            else if (inFonts && name == QLatin1String("font"))
                boldFonts << false;
            else if (inFonts && name == QLatin1String("b"))
                boldFonts.last() = true;
            else if (inCellXfs && name == QLatin1String("xf")) {
                // Both lists grow together, one entry per xf, so one style index serves both. A
                // built-in number format has no numFmt element, so its code stays empty.
                book.BoldStyles << boldFonts.value(a.value("fontId").toInt());
                book.NumberFormats << formats.value(a.value("numFmtId").toInt());
            }
        } else if (r.isEndElement()) {
            if (name == QLatin1String("fonts"))
                inFonts = false;
            else if (name == QLatin1String("cellXfs"))
                inCellXfs = false;
        }
    }
}

} // namespace

QMap<QString, QByteArray> ReadZipParts(const QString& path) {
    QMap<QString, QByteArray> parts;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return parts;
    const QByteArray zip = f.readAll();
    // The end record follows all members and the directory, hence the search from the back. Its
    // fixed part is 22 bytes, which the next check makes sure of before its fields are read.
    const qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0 || eocd + 22 > zip.size())
        return parts;
    const quint32 entries = Le(zip, eocd + 10, 2);
    qsizetype at = Le(zip, eocd + 16, 4);
    for (quint32 e = 0; e < entries && at + 46 <= zip.size(); ++e) {
        if (Le(zip, at, 4) != 0x02014b50)
            break;
        const quint32 method = Le(zip, at + 10, 2);
        const quint32 packed = Le(zip, at + 20, 4), size = Le(zip, at + 24, 4);
        const quint32 nameLen = Le(zip, at + 28, 2), extraLen = Le(zip, at + 30, 2),
                      commentLen = Le(zip, at + 32, 2);
        const qsizetype local = Le(zip, at + 42, 4);
        const QString name = QString::fromUtf8(zip.mid(at + 46, nameLen));
        at += 46 + nameLen + extraLen + commentLen;
        // The local header repeats the name and extra lengths, and its extra field may differ in
        // size from the directory's, so the data offset must use the local values.
        const qsizetype data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
        const QByteArray raw = zip.mid(data, packed);
        // A member that fails to inflate is still listed, with empty content.
        parts[name] = method == 0 ? raw : Inflate(raw, size);
    }
    return parts;
}

bool ReadXlsx(const QString& path, TXlsxBook& book, QString& error) {
    book = {};
    const QMap<QString, QByteArray> parts = ReadZipParts(path);
    if (!parts.contains("xl/workbook.xml")) {
        error = QStringLiteral("no workbook part in ") + path;
        return false;
    }
    QXmlStreamReader r(parts["xl/workbook.xml"]);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("sheet"))
            book.SheetNames << r.attributes().value("name").toString();
    }
    const QStringList shared = SharedStrings(parts.value("xl/sharedStrings.xml"));
    ReadStyles(parts.value("xl/styles.xml"), book);
    for (qsizetype i = 0; i < book.SheetNames.size(); ++i) {
        // Sheets are matched by position, not through the workbook's relationships: the first name
        // belongs to sheet1.xml. This holds only for workbooks that number their parts in sheet
        // order.
        const QString sheetPart = QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1);
        if (!parts.contains(sheetPart)) {
            error = QStringLiteral("no part ") + sheetPart;
            return false;
        }
        TXlsxSheet sheet;
        const QByteArray rels =
            parts.value(QStringLiteral("xl/worksheets/_rels/sheet%1.xml.rels").arg(i + 1));
        if (!ReadSheet(parts[sheetPart], rels, shared, sheet, error))
            return false;
        book.Sheets << sheet;
    }
    return true;
}

QString CellAsText(const TXlsxBook& book, const TXlsxCell& cell) {
    // A date is recognised by "yy" in the format code, in lower case. The time of day is dropped:
    // 31.75 is cut to 31 days after the base.
    if (cell.Type == QLatin1String("n") &&
        book.NumberFormats.value(cell.Style).contains(QLatin1String("yy"))) {
        // Serial day numbers count from 30 December 1899.
        return QDate(1899, 12, 30)
            .addDays(qint64(cell.Text.toDouble()))
            .toString(QStringLiteral("dd.MM.yyyy"));
    }
    return cell.Text;
}
