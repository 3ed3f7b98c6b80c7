#include "common/uLib.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Windows-1251, bytes 0x80..0xFF. 0x98 is unassigned and decodes to U+FFFD's stand-in '?'.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

struct CodePage {
    std::array<char16_t, 256> toUnicode{};
    // Reverse map for the BMP: 0 means "not representable" (except for U+0000 itself).
    std::array<unsigned char, 65536> fromUnicode{};

    void build(const std::array<char16_t, 128>& high) {
        fromUnicode.fill(0);
        for (int b = 0; b < 128; ++b) {
            toUnicode[b] = char16_t(b);
            fromUnicode[b] = static_cast<unsigned char>(b);
        }
        for (int b = 0; b < 128; ++b) {
            toUnicode[128 + b] = high[b];
            if (fromUnicode[high[b]] == 0 && high[b] >= 0x80)
                fromUnicode[high[b]] = static_cast<unsigned char>(128 + b);
        }
    }
};

CodePage& Current() {
    static CodePage cp = [] {
        CodePage c;
        c.build(kCp1251High);
        return c;
    }();
    return cp;
}

} // namespace

void SetLegacyCodePage(const QString& name) {
    CodePage& cp = Current();
    const QString n = name.trimmed();
    if (n.isEmpty() || n.compare("Windows-1251", Qt::CaseInsensitive) == 0 ||
        n.compare("cp1251", Qt::CaseInsensitive) == 0) {
        cp.build(kCp1251High);
        return;
    }
    if (n.compare("ISO-8859-1", Qt::CaseInsensitive) == 0 || n.compare("Latin1", Qt::CaseInsensitive) == 0) {
        std::array<char16_t, 128> latin{};
        for (int b = 0; b < 128; ++b)
            latin[b] = char16_t(128 + b);
        cp.build(latin);
        return;
    }
    // Anything else through Qt's converters when it knows the name; otherwise Windows-1251.
    QStringDecoder dec(n.toLatin1().constData());
    if (!dec.isValid()) {
        cp.build(kCp1251High);
        return;
    }
    std::array<char16_t, 128> high{};
    for (int b = 0; b < 128; ++b) {
        const char byte = char(128 + b);
        QStringDecoder d(n.toLatin1().constData());
        const QString s = d(QByteArray(&byte, 1));
        high[b] = s.size() == 1 ? s[0].unicode() : u'?';
    }
    cp.build(high);
}

// Copies the leading run of ASCII characters eight (or four) at a time, as most of a page is
// ASCII; returns how many were copied.
static qsizetype CopyAsciiRun(const QChar* in, qsizetype size, char* out) {
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    for (; i + 8 <= size; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(eight, high), _mm_setzero_si128())) != 0xFFFF)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight, eight));
    }
#endif
    for (; i + 4 <= size; i += 4) {
        uint64_t four;
        std::memcpy(&four, in + i, sizeof four);
        if (four & 0xFF80FF80FF80FF80ull)
            break;
        for (int k = 0; k < 4; ++k)
            out[i + k] = static_cast<char>(in[i + k].unicode());
    }
    return i;
}

QByteArray ToLegacy(const QString& text) {
    QByteArray out;
    ToLegacyExact(text, out);
    return out;
}

QString FromLegacy(const QByteArray& bytes) {
    const CodePage& cp = Current();
    QString out;
    out.resize(bytes.size());
    QChar* p = out.data();
    const char* in = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen ASCII bytes at a time become their characters unchanged.
    for (; i + 16 <= size; i += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(sixteen) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                             _mm_unpacklo_epi8(sixteen, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 8),
                             _mm_unpackhi_epi8(sixteen, _mm_setzero_si128()));
            continue;
        }
        for (qsizetype k = i; k < i + 16; ++k)
            p[k] = QChar(cp.toUnicode[static_cast<unsigned char>(in[k])]);
    }
#endif
    for (; i < size; ++i)
        p[i] = QChar(cp.toUnicode[static_cast<unsigned char>(in[i])]);
    return out;
}

QString ThroughLegacy(const QString& text) {
    return FromLegacy(ToLegacy(text));
}

bool ToLegacyExact(QStringView text, QByteArray& out) {
    const CodePage& cp = Current();
    out.resize(text.size());
    char* p = out.data();
    bool exact = true;
    const QChar* in = text.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        i += CopyAsciiRun(in + i, size - i, p + i);
        const qsizetype stop = std::min(size, i + 4);
        for (; i < stop; ++i) {
            const char16_t u = in[i].unicode();
            unsigned char b = cp.fromUnicode[u];
            if (b == 0 && u != 0)
                b = '?';
            exact = exact && cp.toUnicode[b] == u;
            p[i] = static_cast<char>(b);
        }
    }
    return exact;
}

const char16_t* LegacyDecodeTable() {
    return Current().toUnicode.data();
}

QString StreamToText(const QByteArray& body) {
    return FromLegacy(body);
}

QString DetectCharset(const QString& text) {
    const qsizetype ct = text.indexOf(QLatin1String("content-type"), 0, Qt::CaseInsensitive);
    if (ct < 0)
        return {};
    const qsizetype gt = text.indexOf(QLatin1Char('>'), ct);
    QString head = gt < 0 ? text : text.left(gt + 1);
    const qsizetype lt = head.lastIndexOf(QLatin1Char('<'));
    if (lt >= 0)
        head = head.mid(lt);
    const qsizetype cs = head.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
    if (cs < 0)
        return {};
    const QString rest = head.mid(cs + 8);
    qsizetype q = rest.indexOf(QLatin1Char('"'));
    if (q < 0)
        q = rest.indexOf(QLatin1Char('\''));
    if (q < 0)
        return {};
    return rest.left(q);
}

QString LowerAscii(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            c = QChar(u + 32);
    }
    return out;
}

QString FoldCase(const QString& text) {
    return text.toCaseFolded();
}

bool SameTextCI(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool ContainsCI(const QString& haystack, const QString& needle) {
    return haystack.contains(needle, Qt::CaseInsensitive);
}
