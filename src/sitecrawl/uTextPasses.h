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
