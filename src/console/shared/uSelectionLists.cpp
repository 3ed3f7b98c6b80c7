/*
 * Holds the list logic that needs no widgets: filtering and searching rubric lines, carrying a
 * selection across reloads, splitting city lines into entries, and reading and writing the
 * selection and keywords files. The functions work on plain lists and share no changing state.
 * Rubrics and groups sit in one flat list where a group line precedes its rubrics, and the filter
 * depends on that order.
 */
#include "console/shared/uSelectionLists.h"

#include "common/uCaselessLines.h"
#include "common/uLib.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kFiveSpaces = QStringLiteral("     ");

QString SelectionFile(const QString& dataDir, int n) {
    return QDir(dataDir).filePath(QStringLiteral("selection%1.txt").arg(n));
}

} // namespace

// The five-space indent is all that tells a rubric from a group line, so rubric lines must never
// be trimmed before they get here.
bool IsRubricLine(const QString& line) {
    return line.startsWith(kFiveSpaces);
}

// Returns indexes into `lines` in ascending order. With "Food", "     Cafe", "     Bar", "Auto"
// and the filter "cafe", the walk drops 3 and 2, keeps 1, then keeps 0 as its group: {0, 1}. The
// filter "food" gives {0} alone, since a matching group does not bring in its rubrics.
QList<qsizetype> RubricFilterKeep(const QStringList& lines, const QString& filter) {
    QList<qsizetype> keep;
    if (filter.isEmpty()) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            keep.append(i);
        return keep;
    }
    // Walked upwards so that a group line learns whether any of its rubrics below matched.
    bool rubricBelowMatched = false;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const bool matches = ContainsCI(lines[i], filter);
        if (IsRubricLine(lines[i])) {
            if (matches) {
                rubricBelowMatched = true;
                keep.prepend(i);
            }
        } else if (rubricBelowMatched) {
            // Cleared at the group line, so that the next group up is judged by its own rubrics.
            rubricBelowMatched = false;
            keep.prepend(i);
        } else if (matches) {
            keep.prepend(i);
        }
    }
    return keep;
}

QStringList FilterRubricLines(const QStringList& lines, const QString& filter) {
    QStringList kept;
    for (const qsizetype i : RubricFilterKeep(lines, filter))
        kept.append(lines[i]);
    return kept;
}

// Adds to `memory` without clearing it or looking for duplicates, so selections from several calls
// accumulate; a caller that wants only the present one empties it first.
void RememberSelection(const QStringList& texts, const QList<bool>& selected, QStringList& memory) {
    for (qsizetype i = 0; i < texts.size() && i < selected.size(); ++i)
        if (selected[i])
            memory.append(texts[i]);
}

// Gives one flag per text, matched by text and not by position, so a selection survives a
// reordered list; remembered texts that are gone are passed over.
QList<bool> RestoreSelection(const QStringList& texts, const QStringList& memory) {
    const TCaselessLines remembered(memory);
    QList<bool> selected;
    selected.reserve(texts.size());
    for (const QString& t : texts)
        selected.append(remembered.Contains(t));
    return selected;
}

// The search starts below `current` and does not wrap round; -1 as `current` starts it at the
// first line.
qsizetype SearchAfter(const QStringList& texts, qsizetype current, const QString& what) {
    if (what.isEmpty())
        return -1;
    for (qsizetype i = current + 1; i < texts.size(); ++i)
        if (ContainsCI(texts[i], what))
            return i;
    return -1;
}

// Everything after the first bar is the hint, so "a|b|c" gives "b|c".
QString CityHint(const QString& value) {
    const qsizetype bar = value.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : value.mid(bar + 1);
}

QList<TListEntry> CityEntriesFromLines(const QStringList& lines) {
    QList<TListEntry> entries;
    entries.reserve(lines.size());
    for (const QString& line : lines) {
        // Only the first "=" splits: "A=b=c" becomes "A" and "b=c". A line without one is still
        // kept, with an empty first part, so entries and lines stay one to one.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            entries.append({QString(), line});
        else
            entries.append({line.left(eq), line.mid(eq + 1)});
    }
    return entries;
}

QStringList EntryTexts(const QList<TListEntry>& entries) {
    QStringList texts;
    texts.reserve(entries.size());
    for (const TListEntry& e : entries)
        texts.append(e.Text);
    return texts;
}

QStringList DefaultCitySelection() {
    return {QStringLiteral("Новосибирск")};
}

QStringList DefaultRubricSelection() {
    return {QStringLiteral("     Банкетные залы")};
}

TSavedSelections ReadSavedSelections(const QString& dataDir) {
    TSavedSelections s;
    // The default stands in only when the read fails. Queries have no default, so the result of
    // their read is not looked at.
    if (!ReadTextFile(SelectionFile(dataDir, 1), s.Cities))
        s.Cities = DefaultCitySelection();
    if (!ReadTextFile(SelectionFile(dataDir, 2), s.Rubrics))
        s.Rubrics = DefaultRubricSelection();
    ReadTextFile(SelectionFile(dataDir, 3), s.Queries);
    return s;
}

void WriteSavedSelections(const QString& dataDir, const QStringList& cityNames, const QStringList& bankLines,
                          const QStringList& selectedRubrics, const QStringList& queries) {
    WriteTextFile(SelectionFile(dataDir, 1), cityNames);
    // Lines in the rubric bank take precedence; the list's own selection is saved only when the
    // bank is empty.
    WriteTextFile(SelectionFile(dataDir, 2), bankLines.isEmpty() ? selectedRubrics : bankLines);
    WriteTextFile(SelectionFile(dataDir, 3), queries);
}

TKeywordsFile ReadKeywordsFile(const QString& path) {
    TKeywordsFile f;
    f.Existed = ReadTextFile(path, f.Lines, &f.Encoding);
    // A file that does not exist yet gets a definite encoding, which the caller can hand to
    // WriteKeywordsFile when it creates the file.
    if (!f.Existed)
        f.Encoding = TTextEncoding::Legacy;
    return f;
}

// Passing the encoding that ReadKeywordsFile reported keeps an existing file in the encoding it
// had.
void WriteKeywordsFile(const QString& path, const QStringList& lines, TTextEncoding encoding) {
    WriteTextFile(path, lines, QStringLiteral("\r\n"), encoding);
}
