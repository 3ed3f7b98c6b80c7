#pragma once
// Single forward passes over page text that give the results of the "delete the first
// block and search again from the start" rules, at a cost linear in the text.

#include <QString>
#include <QStringView>

// Space and the control characters: what the trims of page text and links remove.
inline bool IsTrimmable(QChar c) {
    return c.unicode() <= 0x20;
}
QString TrimText(const QString& text);

// The first occurrence of `marker` at or after `from`, case-sensitive, or -1. Finds a
// character of the marker with the vectorised character search; pages are long and the
// markers short, which suits this better than a general substring search.
qsizetype FindText(QStringView text, QStringView marker, qsizetype from = 0);

// Replaces every occurrence of `from`, left to right without overlaps, case-sensitive.
void ReplaceAll(QString& text, QStringView from, QStringView to);

// While the text holds `open`: find the first `close` at or after it; none ends the pass;
// otherwise delete from `open` through `close` and trim the text. Case-sensitive.
QString RemoveClosedBlocks(const QString& text, QStringView open, QStringView close);

// While the text holds "<": the tag through the next ">" becomes `replacement`; with no ">"
// after it, everything from the "<" on is dropped.
QString ReplaceTags(const QString& text, QStringView replacement);

// While the text holds `open` (ASCII case-insensitive): when the first `close` anywhere in the
// text starts after the first `open`, delete from `open` through `close`; otherwise delete
// only `open`.
QString RemoveBlocksOrOpeners(const QString& text, QStringView open, QStringView close);
