#include "sitecrawl/PunyCode.h"

#include "common/uLib.h"

#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;
constexpr uint32_t kMaxInt = std::numeric_limits<uint32_t>::max();
// Characters up to this one count as basic when a label is encoded.
constexpr char16_t kLastUnencoded = 0x0402;

uint32_t DecodeDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 26;
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a';
    return kBase;
}

char16_t EncodeDigit(uint32_t d) {
    return char16_t(d < 26 ? u'a' + d : u'0' + (d - 26));
}

uint32_t Threshold(uint32_t k, uint32_t bias) {
    if (k <= bias)
        return kTMin;
    if (k >= bias + kTMax)
        return kTMax;
    return k - bias;
}

uint32_t Adapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Finds the k-th (0-based) free slot of a Fenwick tree that counts free slots.
// Lets the decoder place every inserted code point in O(log n) instead of shifting
// the output on each insertion, which a long hostile label would make quadratic.
class TFreeSlots {
public:
    explicit TFreeSlots(qsizetype size) : Tree(size + 1, 0), Size(size) {
        for (qsizetype i = 1; i <= size; ++i) {
            Tree[i] += 1;
            const qsizetype parent = i + (i & -i);
            if (parent <= size)
                Tree[parent] += Tree[i];
        }
        Step = 1;
        while (Step * 2 <= size)
            Step *= 2;
    }
    // Returns the slot and marks it taken; k must be below the number of free slots.
    qsizetype Take(qsizetype k) {
        qsizetype pos = 0;
        for (qsizetype step = Step; step > 0; step /= 2) {
            if (pos + step <= Size && Tree[pos + step] <= k) {
                pos += step;
                k -= Tree[pos];
            }
        }
        for (qsizetype i = pos + 1; i <= Size; i += i & -i)
            Tree[i] -= 1;
        return pos;
    }

private:
    std::vector<qsizetype> Tree;
    qsizetype Size;
    qsizetype Step = 1;
};

// Counts marked positions before a given one.
class TPositionCounts {
public:
    explicit TPositionCounts(qsizetype size) : Tree(size + 1, 0) {}
    void Mark(qsizetype pos) {
        for (qsizetype i = pos + 1; i < qsizetype(Tree.size()); i += i & -i)
            Tree[i] += 1;
    }
    // Marked positions in [0, pos).
    qsizetype Before(qsizetype pos) const {
        qsizetype sum = 0;
        for (qsizetype i = pos; i > 0; i -= i & -i)
            sum += Tree[i];
        return sum;
    }

private:
    std::vector<qsizetype> Tree;
};

bool AppendCodePoint(QString& out, uint cp) {
    if (cp <= 0xFFFF) {
        out += QChar(char16_t(cp));
        return true;
    }
    if (cp > 0x10FFFF)
        return false;
    const char32_t c = cp;
    out += QString::fromUcs4(&c, 1);
    return true;
}

} // namespace

TPunycodeStatus PunycodeDecode(const QString& input, QVector<uint>& output, qsizetype maxOutput) {
    output.clear();
    const qsizetype len = input.size();
    const qsizetype room = maxOutput < 0 ? std::numeric_limits<qsizetype>::max() : maxOutput;

    qsizetype basicCount = 0;
    for (qsizetype j = 0; j < len; ++j)
        if (input[j] == u'-')
            basicCount = j;
    if (basicCount > room)
        return TPunycodeStatus::BigOutput;
    for (qsizetype j = 0; j < basicCount; ++j)
        if (input[j].unicode() >= 0x80)
            return TPunycodeStatus::BadInput;

    // The code point of every insertion and where it went at that moment; the final
    // order is worked out afterwards.
    struct TInsertion {
        uint32_t CodePoint;
        qsizetype Position;
    };
    std::vector<TInsertion> inserted;
    uint32_t n = kInitialN;
    uint32_t i = 0;
    uint32_t bias = kInitialBias;
    qsizetype out = basicCount;
    for (qsizetype in = basicCount > 0 ? basicCount + 1 : 0; in < len; ++out) {
        const uint32_t oldi = i;
        uint32_t w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (in >= len)
                return TPunycodeStatus::BadInput;
            const uint32_t digit = DecodeDigit(input[in++].unicode());
            if (digit >= kBase)
                return TPunycodeStatus::BadInput;
            if (digit > (kMaxInt - i) / w)
                return TPunycodeStatus::Overflow;
            i += digit * w;
            const uint32_t t = Threshold(k, bias);
            if (digit < t)
                break;
            if (w > kMaxInt / (kBase - t))
                return TPunycodeStatus::Overflow;
            w *= kBase - t;
        }
        // `out` never exceeds the input length, far below 2^32.
        const uint32_t count = uint32_t(out) + 1;
        bias = Adapt(i - oldi, count, oldi == 0);
        if (i / count > kMaxInt - n)
            return TPunycodeStatus::Overflow;
        n += i / count;
        i %= count;
        if (out >= room)
            return TPunycodeStatus::BigOutput;
        inserted.push_back({n, qsizetype(i)});
        ++i;
    }

    // Replaying the insertions backwards, each one lands in the free slot of its index
    // among the slots not taken by later ones; the basic code points fill the rest in order.
    output.resize(out);
    std::vector<bool> taken(out, false);
    TFreeSlots freeSlots(out);
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
        const qsizetype slot = freeSlots.Take(it->Position);
        output[slot] = it->CodePoint;
        taken[slot] = true;
    }
    qsizetype next = 0;
    for (qsizetype j = 0; j < basicCount; ++j) {
        while (taken[next])
            ++next;
        output[next++] = input[j].unicode();
    }
    return TPunycodeStatus::Success;
}

QString PunycodeHostToUnicode(const QString& text) {
    const QStringList labels = text.split(u'.');
    QStringList result;
    result.reserve(labels.size());
    QVector<uint> points;
    for (const QString& label : labels) {
        if (label.size() <= 4 || !label.startsWith(QLatin1String("xn--"), Qt::CaseInsensitive) ||
            PunycodeDecode(label.mid(4), points) != TPunycodeStatus::Success) {
            result << label;
            continue;
        }
        QString decoded;
        decoded.reserve(points.size());
        bool representable = true;
        for (const uint cp : points)
            representable = representable && AppendCodePoint(decoded, cp);
        result << (representable ? decoded : label);
    }
    return result.join(u'.');
}

QString UnwrapSiteUrl(const QString& address) {
    const qsizetype wrapped = address.indexOf(QLatin1String("?http"));
    if (wrapped < 0)
        return address;
    QString target = address.mid(wrapped + 1);
    const qsizetype quote = target.indexOf(u'"');
    if (quote >= 0)
        target.truncate(quote);
    const qsizetype scheme = target.indexOf(QLatin1String("://"));
    // Without a scheme separator the first two characters stay as they are.
    const qsizetype keep = scheme < 0 ? 2 : scheme + 3;
    return target.left(keep) + PunycodeHostToUnicode(ThroughLegacy(target.mid(keep)));
}

// The encoding procedure of RFC 3492 with ASCII as the basic code points. Only labels with a
// character above U+0402 are encoded; for those without Latin-1 letters, Ё or Ђ this is the same
// as taking everything below U+0402 as basic, and for the others it still gives a string that
// decoders restore. Each round adds, for every occurrence of its code point, the count of
// smaller code points since the previous occurrence: counted with a Fenwick tree instead of a
// pass over the label per round, so many distinct characters cannot make it quadratic.
// Deltas are 64-bit: labels are never length-checked, and a long one must not wrap around.
QString PunycodeEncodeLabel(const QString& label) {
    const qsizetype len = label.size();
    bool encode = false;
    for (const QChar c : label)
        encode = encode || c.unicode() > kLastUnencoded;
    if (!encode)
        return label;

    QString out = QStringLiteral("xn--");
    TPositionCounts handled(len);
    std::vector<std::pair<char16_t, qsizetype>> pending;
    for (qsizetype p = 0; p < len; ++p) {
        const char16_t c = label[p].unicode();
        if (c < kInitialN) {
            out += QChar(c);
            handled.Mark(p);
        } else {
            pending.emplace_back(c, p);
        }
    }
    const qsizetype basic = len - qsizetype(pending.size());
    if (basic > 0)
        out += u'-';
    std::sort(pending.begin(), pending.end());

    const auto writeInteger = [&out](uint64_t q, uint32_t bias) {
        for (uint32_t k = kBase;; k += kBase) {
            const uint32_t t = Threshold(k, bias);
            if (q < t)
                break;
            out += EncodeDigit(uint32_t(t + (q - t) % (kBase - t)));
            q = (q - t) / (kBase - t);
        }
        out += EncodeDigit(uint32_t(q));
    };

    uint64_t n = kInitialN;
    uint64_t delta = 0;
    uint32_t bias = kInitialBias;
    qsizetype h = basic;
    for (size_t first = 0; first < pending.size();) {
        const char16_t m = pending[first].first;
        size_t last = first;
        while (last < pending.size() && pending[last].first == m)
            ++last;
        delta += (m - n) * uint64_t(h + 1);
        n = m;
        qsizetype previous = -1;
        for (size_t j = first; j < last; ++j) {
            const qsizetype p = pending[j].second;
            delta += handled.Before(p) - handled.Before(previous + 1);
            writeInteger(delta, bias);
            // Adapt works on 32 bits; a delta beyond that only arises in labels far longer than
            // any host name, where the exact digits no longer matter.
            bias = Adapt(uint32_t(std::min<uint64_t>(delta, kMaxInt)), uint32_t(h + 1), h == basic);
            delta = 0;
            ++h;
            previous = p;
        }
        delta += handled.Before(len) - handled.Before(previous + 1);
        for (size_t j = first; j < last; ++j)
            handled.Mark(pending[j].second);
        ++delta;
        ++n;
        first = last;
    }
    return out;
}

namespace {

void AppendPercentUtf8(QString& out, char32_t cp) {
    char bytes[4];
    int count = 0;
    if (cp < 0x800) {
        bytes[count++] = char(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        bytes[count++] = char(0xE0 | (cp >> 12));
        bytes[count++] = char(0x80 | ((cp >> 6) & 0x3F));
    } else {
        bytes[count++] = char(0xF0 | (cp >> 18));
        bytes[count++] = char(0x80 | ((cp >> 12) & 0x3F));
        bytes[count++] = char(0x80 | ((cp >> 6) & 0x3F));
    }
    bytes[count++] = char(0x80 | (cp & 0x3F));
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < count; ++b) {
        const auto v = static_cast<unsigned char>(bytes[b]);
        out += u'%';
        out += QLatin1Char(kHex[v >> 4]);
        out += QLatin1Char(kHex[v & 0xF]);
    }
}

bool IsLabelBreak(QChar c) {
    return c.unicode() <= 0x20;
}

// Host labels: "." separates, and so does any run of spaces or control characters, which
// merges with a neighbouring "." into one separator.
QStringList SplitHostLabels(QStringView host) {
    QStringList labels;
    const qsizetype len = host.size();
    qsizetype p = 0;
    while (p < len && IsLabelBreak(host[p]))
        ++p;
    while (p < len) {
        const qsizetype start = p;
        while (p < len && !IsLabelBreak(host[p]) && host[p] != u'.')
            ++p;
        labels << host.mid(start, p - start).toString();
        while (p < len && IsLabelBreak(host[p]))
            ++p;
        if (p < len && host[p] == u'.') {
            if (p + 1 == len)
                labels << QString();
            ++p;
            while (p < len && IsLabelBreak(host[p]))
                ++p;
        }
    }
    return labels;
}

} // namespace

QString PrepareFetchUrl(const QString& address) {
    // Nothing to encode and no white space to turn into dots: the common case, kept as it is.
    bool unchanged = true;
    for (const QChar c : address)
        unchanged = unchanged && c.unicode() > 0x20 && c.unicode() <= 191;
    if (unchanged)
        return address;
    qsizetype split = address.indexOf(u'/', std::min<qsizetype>(8, address.size()));
    if (split < 0)
        split = address.size();

    QString tail;
    tail.reserve(address.size() - split);
    for (qsizetype i = split; i < address.size(); ++i) {
        const char16_t c = address[i].unicode();
        if (c <= 191) {
            tail += QChar(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < address.size() &&
                   QChar::isLowSurrogate(address[i + 1].unicode())) {
            AppendPercentUtf8(tail, QChar::surrogateToUcs4(c, address[i + 1].unicode()));
            ++i;
        } else {
            AppendPercentUtf8(tail, QChar::isSurrogate(c) ? char32_t(0xFFFD) : char32_t(c));
        }
    }

    const QStringView head = QStringView(address).left(split);
    const qsizetype scheme = head.indexOf(QLatin1String("://"));
    const qsizetype hostStart = scheme < 0 ? 0 : scheme + 3;
    QStringList labels = SplitHostLabels(head.mid(hostStart));
    for (QString& label : labels)
        label = PunycodeEncodeLabel(label);
    return head.left(hostStart).toString() + labels.join(u'.') + tail;
}
