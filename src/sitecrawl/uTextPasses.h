#pragma once
// Single forward passes over page text that give the results of the "delete the first
// block and search again from the start" rules, at a cost linear in the text. Each comes for
// text and for legacy bytes (one byte per character), with the same results: only ASCII
// markers and the trimmed characters (code <= 0x20) are ever compared.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

// Space and the control characters: what the trims of page text and links remove.
inline bool IsTrimmable(QChar c) {
    return c.unicode() <= 0x20;
}
QString TrimText(const QString& text);
QByteArray TrimText(QByteArray text);

// The first occurrence of `marker` at or after `from`, case-sensitive, or -1. Finds a
// character of the marker with the vectorised character search; pages are long and the
// markers short, which suits this better than a general substring search.
qsizetype FindText(QStringView text, QStringView marker, qsizetype from = 0);
qsizetype FindText(QByteArrayView text, QByteArrayView marker, qsizetype from = 0);

// Replaces every occurrence of `from`, left to right without overlaps, case-sensitive.
void ReplaceAll(QString& text, QStringView from, QStringView to);
void ReplaceAll(QByteArray& text, QByteArrayView from, QByteArrayView to);

// While the text holds `open`: find the first `close` at or after it; none ends the pass;
// otherwise delete from `open` through `close` and trim the text. Case-sensitive.
QString RemoveClosedBlocks(const QString& text, QStringView open, QStringView close);
QByteArray RemoveClosedBlocks(QByteArray text, QByteArrayView open, QByteArrayView close);

// While the text holds "<": the tag through the next ">" becomes `replacement`; with no ">"
// after it, everything from the "<" on is dropped.
QString ReplaceTags(const QString& text, QStringView replacement);
QByteArray ReplaceTags(QByteArray text, QByteArrayView replacement);

// While the text holds `open` (ASCII case-insensitive): when the first `close` anywhere in the
// text starts after the first `open`, delete from `open` through `close`; otherwise delete
// only `open`.
QString RemoveBlocksOrOpeners(const QString& text, QStringView open, QStringView close);
QByteArray RemoveBlocksOrOpeners(QByteArray text, QByteArrayView open, QByteArrayView close);

// Whether a text holds any of a fixed set of markers, compared after folding the text's letter
// case one character at a time (QChar::toCaseFolded); the markers are given folded. One pass,
// walking a tree of the markers from every position, instead of one search per marker.
class TMarkerSet {
public:
    explicit TMarkerSet(std::initializer_list<QStringView> markers);
    bool FoundInFolded(QStringView text) const;

private:
    struct TNode {
        bool Ends = false;
        std::vector<std::pair<char16_t, int>> Next;
    };
    int Child(int node, char16_t c) const;
    std::vector<TNode> Nodes;
    // The root's children by ASCII character, the commonest lookup; 0 when none.
    std::array<int, 128> RootAscii{};
};

// The legacy bytes of a text as ToLegacyExact gives them; false when some character has no
// byte of its own. The passes over a page read the same text one after another, so the last
// text converted on each thread is remembered with its bytes (while it is held, its characters
// cannot change).
bool LegacyBytes(const QString& text, QByteArray& bytes);
// ToLegacy with the ASCII letters then lowered, remembered in the same way.
QByteArray LowerLegacyBytes(const QString& text);
// Lets go of the texts this thread remembers: a thread that goes on to other work must not keep
// a page alive.
void ForgetConvertedText();
