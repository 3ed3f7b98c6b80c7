#include "uTextPasses.h"

#include "uLib.h"

#include <algorithm>

namespace {

QChar LowerAsciiChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 32)) : c;
}

// The text being edited: the finished part `Out` followed by the untouched rest of the
// original from `Rest` on. Markers are searched in `Hay`, the original as it is compared
// (lower-cased for the case-insensitive passes), so positions in it are those of the original.
class TSplice {
public:
    TSplice(const QString& text, const QString& hay, bool ignoreCase)
        : Text(text), Hay(hay), IgnoreCase(ignoreCase) {
        Out.reserve(text.size());
    }

    qsizetype OutSize() const { return Out.size(); }
    // Position in the edited text of the original's position p (p >= Rest).
    qsizetype FromOriginal(qsizetype p) const { return Out.size() + (p - Rest); }

    // The first occurrence of `marker` that starts at or after `from` (a position in the
    // edited text) and begins inside the finished part while reaching into the rest.
    // The finished part itself never holds a whole marker, so this is all it can contribute.
    qsizetype FindAtSeam(QStringView marker, qsizetype from) const {
        const qsizetype m = marker.size();
        for (qsizetype s = std::max(from, Out.size() - m + 1); s < Out.size(); ++s) {
            if (s < 0)
                continue;
            if (Text.size() - Rest < m - (Out.size() - s))
                continue;
            bool same = true;
            for (qsizetype k = 0; k < m && same; ++k) {
                const qsizetype at = s + k;
                const QChar c = at < Out.size() ? Compared(Out[at]) : Hay[Rest + (at - Out.size())];
                same = c == marker[k];
            }
            if (same)
                return s;
        }
        return -1;
    }

    // Deletes the edited text's range [from, to), where `to` lies in the rest.
    void Delete(qsizetype from, qsizetype to) {
        const qsizetype restEnd = Rest + (to - Out.size());
        if (from < Out.size())
            Out.truncate(from);
        else
            Out.append(QStringView(Text).mid(Rest, from - Out.size()));
        Rest = restEnd;
    }

    qsizetype Rest = 0;
    QString Out;
    const QString& Text;
    const QString& Hay;

    QString Finish() && {
        Out.append(QStringView(Text).mid(Rest));
        return std::move(Out);
    }

private:
    QChar Compared(QChar c) const { return IgnoreCase ? LowerAsciiChar(c) : c; }
    bool IgnoreCase;
};

// Remembers the next occurrence of a marker in the original so that the rest is searched
// only once however many blocks are deleted.
class TNextMarker {
public:
    TNextMarker(const QString& hay, QStringView marker) : Hay(hay), Marker(marker) {}
    // The first occurrence at or after `from`; `from` never decreases between calls.
    qsizetype At(qsizetype from) {
        if (Known && (Cached < 0 || Cached >= from))
            return Cached;
        Cached = FindText(Hay, Marker, from);
        Known = true;
        return Cached;
    }

private:
    const QString& Hay;
    QStringView Marker;
    qsizetype Cached = 0;
    bool Known = false;
};

} // namespace

QString TrimText(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsTrimmable(text[begin]))
        ++begin;
    while (end > begin && IsTrimmable(text[end - 1]))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

qsizetype FindText(QStringView text, QStringView marker, qsizetype from) {
    const qsizetype m = marker.size();
    if (from < 0 || m == 0)
        return -1;
    // Spaces are the commonest character of a page: a marker that begins with one (" href",
    // " AT ") is looked for by its first other character.
    qsizetype key = 0;
    while (key + 1 < m && marker[key] == u' ')
        ++key;
    const QChar keyChar = marker[key];
    const qsizetype last = text.size() - m;
    for (qsizetype at = from; at <= last; ++at) {
        const qsizetype found = text.indexOf(keyChar, at + key);
        if (found < 0 || found - key > last)
            return -1;
        at = found - key;
        if (text.mid(at, m) == marker)
            return at;
    }
    return -1;
}

void ReplaceAll(QString& text, QStringView from, QStringView to) {
    if (from.isEmpty())
        return;
    qsizetype at = FindText(text, from, 0);
    if (at < 0)
        return;
    QString out;
    out.reserve(text.size());
    qsizetype done = 0;
    while (at >= 0) {
        out.append(QStringView(text).mid(done, at - done));
        out.append(to);
        done = at + from.size();
        at = FindText(text, from, done);
    }
    out.append(QStringView(text).mid(done));
    text = std::move(out);
}

// Trimming after each deletion only ever removes white space at the two ends, which holds
// no marker and cannot join two pieces into one, so a single trim at the end is the same.
QString RemoveClosedBlocks(const QString& text, QStringView open, QStringView close) {
    TSplice s(text, text, false);
    TNextMarker nextOpen(text, open);
    bool deleted = false;
    for (;;) {
        qsizetype o = s.FindAtSeam(open, 0);
        qsizetype searchCloseFrom = s.Rest;
        if (o < 0) {
            const qsizetype p = nextOpen.At(s.Rest);
            if (p < 0)
                break;
            o = s.FromOriginal(p);
            searchCloseFrom = p;
        }
        qsizetype c = s.FindAtSeam(close, o);
        if (c < 0) {
            const qsizetype p = FindText(text, close, searchCloseFrom);
            if (p < 0)
                break;
            c = s.FromOriginal(p);
        }
        s.Delete(o, c + close.size());
        deleted = true;
    }
    const QString result = std::move(s).Finish();
    return deleted ? TrimText(result) : result;
}

QString ReplaceTags(const QString& text, QStringView replacement) {
    qsizetype lt = text.indexOf(u'<');
    if (lt < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype done = 0;
    while (lt >= 0) {
        out.append(QStringView(text).mid(done, lt - done));
        const qsizetype gt = text.indexOf(u'>', lt);
        if (gt < 0)
            return out;
        out.append(replacement);
        done = gt + 1;
        lt = text.indexOf(u'<', done);
    }
    out.append(QStringView(text).mid(done));
    return out;
}

QString RemoveBlocksOrOpeners(const QString& text, QStringView open, QStringView close) {
    const QString hay = LowerAscii(text);
    TSplice s(text, hay, true);
    TNextMarker nextOpen(hay, open);
    TNextMarker nextClose(hay, close);
    // While the first closing marker follows the first opening one, whole blocks go. The
    // finished part then holds neither marker, so the first of each is at the seam or in the rest.
    for (;;) {
        qsizetype o = s.FindAtSeam(open, 0);
        if (o < 0) {
            const qsizetype p = nextOpen.At(s.Rest);
            if (p < 0)
                return std::move(s).Finish();
            o = s.FromOriginal(p);
        }
        qsizetype c = s.FindAtSeam(close, 0);
        if (c < 0) {
            const qsizetype p = nextClose.At(s.Rest);
            c = p < 0 ? -1 : s.FromOriginal(p);
        }
        if (c <= o)
            break;
        s.Delete(o, c + close.size());
    }
    // Once the first closing marker is missing or comes before the first opening one, it stays
    // so: deleting an opening marker cannot make a closing one appear after the next opening
    // one. From here on every opening marker is deleted alone, including those that a deletion
    // forms from the pieces on either side; keeping the finished part free of them as it grows
    // deletes each leftmost one in turn.
    QString out = std::move(s.Out);
    const qsizetype m = open.size();
    const QChar last = open[m - 1];
    for (qsizetype i = s.Rest; i < text.size(); ++i) {
        out.append(text[i]);
        if (hay[i] != last || out.size() < m)
            continue;
        bool same = true;
        for (qsizetype k = 0; k < m && same; ++k)
            same = LowerAsciiChar(out[out.size() - m + k]) == open[k];
        if (same)
            out.chop(m);
    }
    return out;
}
