#include "sitecrawl/uTextPasses.h"

#include "common/uLib.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The passes are written once for page text as characters and as legacy bytes (one byte per
// character); these name what differs between the two.
template <class TText> struct TKind;

template <> struct TKind<QString> {
    using TView = QStringView;
    using TChar = QChar;
    static char16_t Code(QChar c) { return c.unicode(); }
    static QChar FromCode(char16_t c) { return QChar(c); }
};

template <> struct TKind<QByteArray> {
    using TView = QByteArrayView;
    using TChar = char;
    static unsigned char Code(char c) { return static_cast<unsigned char>(c); }
    static char FromCode(unsigned char c) { return static_cast<char>(c); }
};

// Like QStringView::mid: out-of-range parts are clipped.
template <class TView> TView Slice(TView v, qsizetype pos, qsizetype n = -1) {
    pos = std::clamp<qsizetype>(pos, 0, v.size());
    if (n < 0 || n > v.size() - pos)
        n = v.size() - pos;
    return v.sliced(pos, n);
}

template <class TText> typename TKind<TText>::TChar LowerAsciiChar(typename TKind<TText>::TChar c) {
    using K = TKind<TText>;
    const auto u = K::Code(c);
    return (u >= 'A' && u <= 'Z') ? K::FromCode(decltype(u)(u + 32)) : c;
}

qsizetype FindBytes(QByteArrayView text, QByteArrayView marker, qsizetype from, bool ignoreCase);

// FindText for a marker given in lower case, ASCII letters of the text compared in either case.
// The occurrences are looked for by the marker's first character that is not a letter.
template <class TView> qsizetype FindIgnoringCase(TView text, TView marker, qsizetype from) {
    if constexpr (std::is_same_v<TView, QByteArrayView>)
        return FindBytes(text, marker, from, true);
    using TText = std::conditional_t<std::is_same_v<TView, QStringView>, QString, QByteArray>;
    const qsizetype m = marker.size();
    if (from < 0 || m == 0)
        return -1;
    const auto isLetter = [](auto c) {
        const auto u = TKind<TText>::Code(c);
        return u >= 'a' && u <= 'z';
    };
    qsizetype key = 0;
    while (key < m && isLetter(marker[key]))
        ++key;
    const qsizetype last = text.size() - m;
    for (qsizetype at = from; at <= last; ++at) {
        if (key < m) {
            const qsizetype found = text.indexOf(marker[key], at + key);
            if (found < 0 || found - key > last)
                return -1;
            at = found - key;
        }
        qsizetype k = 0;
        while (k < m && LowerAsciiChar<TText>(text[at + k]) == marker[k])
            ++k;
        if (k == m)
            return at;
    }
    return -1;
}

// Moves `n` characters from `from` down to `to` (to <= from) within one buffer.
template <class TChar> void MoveDown(TChar* data, qsizetype to, qsizetype from, qsizetype n) {
    if (to != from && n > 0)
        std::memmove(static_cast<void*>(data + to), data + from, size_t(n) * sizeof(TChar));
}

// The text being edited in place: the finished part, the first `Out` characters, followed by
// the untouched rest of the original from `Rest` on. The finished part is never longer than
// what has been read of the original, so it is written over that; positions of markers found
// in the rest are those of the original.
template <class TText> class TSplice {
    using K = TKind<TText>;
    using TView = typename K::TView;
    using TChar = typename K::TChar;

public:
    TSplice(TText& text, bool ignoreCase)
        : Text(text), Data(text.data()), Size(text.size()), IgnoreCase(ignoreCase) {}

    // The original from the rest on is all a search may read.
    TView Original() const { return TView(Data, Size); }
    // Position in the edited text of the original's position p (p >= Rest).
    qsizetype FromOriginal(qsizetype p) const { return Out + (p - Rest); }

    // The first occurrence of `marker` that starts at or after `from` (a position in the
    // edited text) and begins inside the finished part while reaching into the rest.
    // The finished part itself never holds a whole marker, so this is all it can contribute.
    qsizetype FindAtSeam(TView marker, qsizetype from) const {
        const qsizetype m = marker.size();
        for (qsizetype s = std::max(from, Out - m + 1); s < Out; ++s) {
            if (s < 0)
                continue;
            if (Size - Rest < m - (Out - s))
                continue;
            bool same = true;
            for (qsizetype k = 0; k < m && same; ++k) {
                const qsizetype at = s + k;
                same = Compared(at < Out ? Data[at] : Data[Rest + (at - Out)]) == marker[k];
            }
            if (same)
                return s;
        }
        return -1;
    }

    // Deletes the edited text's range [from, to), where `to` lies in the rest.
    void Delete(qsizetype from, qsizetype to) {
        const qsizetype restEnd = Rest + (to - Out);
        if (from >= Out)
            MoveDown(Data, Out, Rest, from - Out);
        Out = from;
        Rest = restEnd;
    }

    // The finished part followed by what is left of the rest, one character at a time, with a
    // check after each: `keep` returns how many characters the finished part keeps.
    template <class TKeep> void FinishEach(TKeep keep) {
        for (qsizetype i = Rest; i < Size; ++i) {
            Data[Out++] = Data[i];
            Out = keep(Data, Out);
        }
        Rest = Size;
        Text.truncate(Out);
    }

    void Finish() {
        MoveDown(Data, Out, Rest, Size - Rest);
        Text.truncate(Out + (Size - Rest));
    }

    qsizetype Rest = 0;
    qsizetype Out = 0;

private:
    TChar Compared(TChar c) const { return IgnoreCase ? LowerAsciiChar<TText>(c) : c; }
    TText& Text;
    TChar* Data;
    qsizetype Size;
    bool IgnoreCase;
};

// Remembers the next occurrence of a marker in the original so that the rest is searched
// only once however many blocks are deleted.
template <class TView> class TNextMarker {
public:
    TNextMarker(TView text, TView marker, bool ignoreCase)
        : Text(text), Marker(marker), IgnoreCase(ignoreCase) {}
    // The first occurrence at or after `from`; `from` never decreases between calls.
    qsizetype At(qsizetype from) {
        if (Known && (Cached < 0 || Cached >= from))
            return Cached;
        Cached = IgnoreCase ? FindIgnoringCase(Text, Marker, from) : FindText(Text, Marker, from);
        Known = true;
        return Cached;
    }

private:
    TView Text;
    TView Marker;
    bool IgnoreCase;
    qsizetype Cached = 0;
    bool Known = false;
};

template <class TText> TText TrimTextOf(TText text) {
    using K = TKind<TText>;
    const TText& read = text; // reading a shared text must not copy it
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && K::Code(read[begin]) <= 0x20)
        ++begin;
    while (end > begin && K::Code(read[end - 1]) <= 0x20)
        --end;
    if (begin == 0 && end == text.size())
        return text;
    text.truncate(end);
    text.remove(0, begin);
    return text;
}

// Left to right without overlaps. A replacement no longer than what it replaces is written over
// the part already read.
template <class TText>
void ReplaceAllIn(TText& text, typename TKind<TText>::TView from, typename TKind<TText>::TView to) {
    using TView = typename TKind<TText>::TView;
    if (from.isEmpty())
        return;
    qsizetype at = FindText(TView(text), from, 0);
    if (at < 0)
        return;
    if (to.size() > from.size()) {
        TText out;
        out.reserve(text.size());
        qsizetype done = 0;
        while (at >= 0) {
            out.append(Slice(TView(text), done, at - done));
            out.append(to);
            done = at + from.size();
            at = FindText(TView(text), from, done);
        }
        out.append(Slice(TView(text), done));
        text = std::move(out);
        return;
    }
    auto* data = text.data();
    const TView view(data, text.size());
    qsizetype written = at;
    qsizetype done = at;
    while (at >= 0) {
        MoveDown(data, written, done, at - done);
        written += at - done;
        std::copy(to.begin(), to.end(), data + written);
        written += to.size();
        done = at + from.size();
        at = FindText(view, from, done);
    }
    MoveDown(data, written, done, view.size() - done);
    text.truncate(written + (view.size() - done));
}

// Trimming after each deletion only ever removes white space at the two ends, which holds
// no marker and cannot join two pieces into one, so a single trim at the end is the same.
template <class TText>
TText RemoveClosedBlocksOf(TText text, typename TKind<TText>::TView open,
                           typename TKind<TText>::TView close) {
    using TView = typename TKind<TText>::TView;
    if (FindText(TView(text), open) < 0)
        return text;
    TSplice<TText> s(text, false);
    TNextMarker<TView> nextOpen(s.Original(), open, false);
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
            const qsizetype p = FindText(s.Original(), close, searchCloseFrom);
            if (p < 0)
                break;
            c = s.FromOriginal(p);
        }
        s.Delete(o, c + close.size());
        deleted = true;
    }
    s.Finish();
    return deleted ? TrimTextOf(std::move(text)) : text;
}

// A tag is at least two characters long, so a replacement of up to two is written in place.
template <class TText> TText ReplaceTagsOf(TText text, typename TKind<TText>::TView replacement) {
    using K = TKind<TText>;
    using TView = typename K::TView;
    const typename K::TChar openingChar = K::FromCode('<');
    const typename K::TChar closingChar = K::FromCode('>');
    const TView opening(&openingChar, 1);
    const TView closing(&closingChar, 1);
    qsizetype lt = FindText(TView(text), opening);
    if (lt < 0)
        return text;
    if (replacement.size() > 2) {
        TText out;
        out.reserve(text.size());
        qsizetype done = 0;
        while (lt >= 0) {
            out.append(Slice(TView(text), done, lt - done));
            const qsizetype gt = FindText(TView(text), closing, lt);
            if (gt < 0)
                return out;
            out.append(replacement);
            done = gt + 1;
            lt = FindText(TView(text), opening, done);
        }
        out.append(Slice(TView(text), done));
        return out;
    }
    auto* data = text.data();
    const TView view(data, text.size());
    qsizetype written = lt;
    qsizetype done = lt;
    while (lt >= 0) {
        MoveDown(data, written, done, lt - done);
        written += lt - done;
        const qsizetype gt = FindText(view, closing, lt);
        if (gt < 0) {
            text.truncate(written);
            return text;
        }
        std::copy(replacement.begin(), replacement.end(), data + written);
        written += replacement.size();
        done = gt + 1;
        lt = FindText(view, opening, done);
    }
    MoveDown(data, written, done, view.size() - done);
    text.truncate(written + (view.size() - done));
    return text;
}

template <class TText>
TText RemoveBlocksOrOpenersOf(TText text, typename TKind<TText>::TView open,
                              typename TKind<TText>::TView close) {
    using TView = typename TKind<TText>::TView;
    using TChar = typename TKind<TText>::TChar;
    if (FindIgnoringCase(TView(text), open, 0) < 0)
        return text;
    TSplice<TText> s(text, true);
    TNextMarker<TView> nextOpen(s.Original(), open, true);
    TNextMarker<TView> nextClose(s.Original(), close, true);
    // While the first closing marker follows the first opening one, whole blocks go. The
    // finished part then holds neither marker, so the first of each is at the seam or in the rest.
    for (;;) {
        qsizetype o = s.FindAtSeam(open, 0);
        if (o < 0) {
            const qsizetype p = nextOpen.At(s.Rest);
            if (p < 0) {
                s.Finish();
                return text;
            }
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
    const qsizetype m = open.size();
    const TChar last = open[m - 1];
    s.FinishEach([&](const TChar* data, qsizetype out) {
        if (LowerAsciiChar<TText>(data[out - 1]) != last || out < m)
            return out;
        for (qsizetype k = 0; k < m; ++k)
            if (LowerAsciiChar<TText>(data[out - m + k]) != open[k])
                return out;
        return out - m;
    });
    return text;
}

// Candidates are the positions of a pair of the marker's characters (after any leading
// spaces, the commonest character of a page), sixteen positions at a time where the processor
// has the instructions; each is then compared whole. With `ignoreCase` the marker is given in
// lower case and the text's ASCII letters match in either case.
qsizetype FindBytes(QByteArrayView text, QByteArrayView marker, qsizetype from, bool ignoreCase) {
    const qsizetype m = marker.size();
    const qsizetype last = text.size() - m;
    if (from < 0 || m == 0 || from > last)
        return -1;
    const char* const data = text.data();
    const auto folded = [ignoreCase](char c) {
        return ignoreCase && c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    };
    const auto matches = [&](qsizetype at) {
        for (qsizetype k = 0; k < m; ++k)
            if (folded(data[at + k]) != marker[k])
                return false;
        return true;
    };
    // Or-ing in 0x20 folds an upper-case letter; other characters it sends to a marker's letter
    // are only candidates and fail the whole comparison.
    const auto fold = [ignoreCase](char c) { return char(ignoreCase && c >= 'a' && c <= 'z' ? 0x20 : 0); };
    if (m == 1) {
        if (fold(marker[0]) == 0) {
            const void* found = std::memchr(data + from, marker[0], size_t(last - from) + 1);
            return found ? static_cast<const char*>(found) - data : -1;
        }
        for (qsizetype at = from; at <= last; ++at)
            if (folded(data[at]) == marker[0])
                return at;
        return -1;
    }
    qsizetype key = 0;
    while (key + 2 < m && marker[key] == ' ')
        ++key;
    const char c0 = marker[key];
    const char c1 = marker[key + 1];
    const char f0 = fold(c0);
    const char f1 = fold(c1);
    qsizetype p = from + key;
    const qsizetype end = last + key; // the last candidate; end + 1 is still inside the text
#if defined(__SSE2__)
    const __m128i want0 = _mm_set1_epi8(c0);
    const __m128i want1 = _mm_set1_epi8(c1);
    const __m128i or0 = _mm_set1_epi8(f0);
    const __m128i or1 = _mm_set1_epi8(f1);
    for (; p + 15 <= end; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, or0), want0),
                                           _mm_cmpeq_epi8(_mm_or_si128(b, or1), want1));
        for (unsigned bits = unsigned(_mm_movemask_epi8(both)); bits != 0; bits &= bits - 1) {
            const qsizetype at = p + __builtin_ctz(bits) - key;
            if (matches(at))
                return at;
        }
    }
#endif
    for (; p <= end; ++p)
        if (char(data[p] | f0) == c0 && char(data[p + 1] | f1) == c1 && matches(p - key))
            return p - key;
    return -1;
}

} // namespace

QString TrimText(const QString& text) {
    return TrimTextOf(text);
}
QByteArray TrimText(QByteArray text) {
    return TrimTextOf(std::move(text));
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

qsizetype FindText(QByteArrayView text, QByteArrayView marker, qsizetype from) {
    return FindBytes(text, marker, from, false);
}

void ReplaceAll(QString& text, QStringView from, QStringView to) {
    ReplaceAllIn(text, from, to);
}
void ReplaceAll(QByteArray& text, QByteArrayView from, QByteArrayView to) {
    ReplaceAllIn(text, from, to);
}

QString RemoveClosedBlocks(const QString& text, QStringView open, QStringView close) {
    return RemoveClosedBlocksOf(text, open, close);
}
QByteArray RemoveClosedBlocks(QByteArray text, QByteArrayView open, QByteArrayView close) {
    return RemoveClosedBlocksOf(std::move(text), open, close);
}

QString ReplaceTags(const QString& text, QStringView replacement) {
    return ReplaceTagsOf(text, replacement);
}
QByteArray ReplaceTags(QByteArray text, QByteArrayView replacement) {
    return ReplaceTagsOf(std::move(text), replacement);
}

QString RemoveBlocksOrOpeners(const QString& text, QStringView open, QStringView close) {
    return RemoveBlocksOrOpenersOf(text, open, close);
}
QByteArray RemoveBlocksOrOpeners(QByteArray text, QByteArrayView open, QByteArrayView close) {
    return RemoveBlocksOrOpenersOf(std::move(text), open, close);
}

TMarkerSet::TMarkerSet(std::initializer_list<QStringView> markers) : Nodes(1) {
    for (const QStringView marker : markers) {
        if (marker.isEmpty())
            continue;
        int node = 0;
        for (const QChar c : marker) {
            int next = Child(node, c.unicode());
            if (next == 0) {
                next = int(Nodes.size());
                Nodes[size_t(node)].Next.emplace_back(c.unicode(), next);
                if (node == 0 && c.unicode() < 128)
                    RootAscii[c.unicode()] = next;
                Nodes.emplace_back();
            }
            node = next;
        }
        Nodes[size_t(node)].Ends = true;
    }
}

int TMarkerSet::Child(int node, char16_t c) const {
    if (node == 0 && c < 128)
        return RootAscii[c];
    for (const auto& [key, next] : Nodes[size_t(node)].Next)
        if (key == c)
            return next;
    return 0;
}

bool TMarkerSet::FoundInFolded(QStringView text) const {
    QVarLengthArray<char16_t, 512> folded(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        folded[i] =
            u < 128 ? ((u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u) : text[i].toCaseFolded().unicode();
    }
    for (qsizetype i = 0; i < folded.size(); ++i) {
        int node = 0;
        for (qsizetype j = i; j < folded.size(); ++j) {
            node = Child(node, folded[j]);
            if (node == 0)
                break;
            if (Nodes[size_t(node)].Ends)
                return true;
        }
    }
    return false;
}

namespace {

struct TConverted {
    QString Text;
    QByteArray Bytes;
    bool Exact = false;
    // The code page the bytes are in.
    std::array<char16_t, 256> Table{};

    static bool SameCodePage(const std::array<char16_t, 256>& table) {
        return std::equal(table.begin(), table.end(), LegacyDecodeTable());
    }

    // Only text that owns its characters is remembered (a view of someone else's buffer, which
    // could change under it, has no capacity of its own).
    bool Holds(const QString& text) const {
        return !Text.isNull() && Text.constData() == text.constData() && Text.size() == text.size() &&
               SameCodePage(Table);
    }
    void Remember(const QString& text, const QByteArray& bytes, bool exact) {
        const bool owned = text.capacity() > 0;
        Text = owned ? text : QString();
        Bytes = owned ? bytes : QByteArray();
        Exact = exact;
        std::copy_n(LegacyDecodeTable(), Table.size(), Table.begin());
    }
};

thread_local TConverted lastExact, lastLowered;

} // namespace

void ForgetConvertedText() {
    lastExact = {};
    lastLowered = {};
}

bool LegacyBytes(const QString& text, QByteArray& bytes) {
    TConverted& last = lastExact;
    if (last.Holds(text)) {
        bytes = last.Bytes;
        return last.Exact;
    }
    const bool exact = ToLegacyExact(text, bytes);
    last.Remember(text, bytes, exact);
    return exact;
}

QByteArray LowerLegacyBytes(const QString& text) {
    TConverted& last = lastLowered;
    if (last.Holds(text))
        return last.Bytes;
    // Lowering after the conversion is lowering before it: only ASCII characters become ASCII bytes.
    QByteArray bytes = ToLegacy(text);
    char* data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Bytes from 0x80 on compare as negative, outside the range.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(sixteen, _mm_set1_epi8('A' - 1)),
                                            _mm_cmplt_epi8(sixteen, _mm_set1_epi8('Z' + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i),
                         _mm_add_epi8(sixteen, _mm_and_si128(upper, _mm_set1_epi8(32))));
    }
#endif
    for (; i < size; ++i)
        data[i] = char(data[i] + (static_cast<unsigned char>(data[i] - 'A') < 26 ? 32 : 0));
    last.Remember(text, bytes, true);
    return bytes;
}
