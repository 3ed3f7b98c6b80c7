#include "sitecrawl/uExtraction.h"

#include "common/uLib.h"
#include "sitecrawl/uTextPasses.h"

#include <pcre.h>

#include <QSet>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <libpsl.h>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

struct TReplacement {
    QStringView From;
    QStringView To;
};

// Order matters: "&amp;lt;" must become "&lt;" first and then "<", so that escaped tags
// are removed like real ones below.
const std::array<TReplacement, 20> kCellReplacements = {{
    {u"&nbsp;", u" "},
    {u"&bull;", u"-"},
    {u"&amp;", u"&"},
    {u"&times;", u"x"},
    {u"&quot;", u"\""},
    {u"&mdash;", u"-"},
    {u"&ndash;", u"-"},
    {u"&laquo;", u"\""},
    {u"&raquo;", u"\""},
    {u"&lt;", u"<"},
    {u"&gt;", u">"},
    {u"<br>", u" "},
    {u"<strong>", u""},
    {u"</strong>", u""},
    {u"&#039;", u"'"},
    {u"<li>", u" "},
    {u"</li>", u" "},
    {u"&#149;", u"*"},
    // The separator of the result tables never reaches a cell.
    {u";", u","},
    {u"\u2012", u"-"}, // figure dash
}};

constexpr qsizetype kMaxDeobfuscated = 1000000;

// Applied one after another in this order, each to every occurrence, case-sensitive.
const std::array<TReplacement, 27> kEmailReplacements = {{
    {u"[sobaka]", u"@"}, {u"(Shift+2)", u"@"}, {u"[AT]", u"@"},     {u"_AT_", u"@"},
    {u" AT ", u"@"},     {u"(at)", u"@"},      {u"[ET]", u"@"},     {u"_ET_", u"@"},
    {u" ET ", u"@"},     {u"(et)", u"@"},      {u"[dog]", u"@"},    {u"(a)", u"@"},
    {u"[at]", u"@"},     {u"[et]", u"@"},      {u"Собака", u"@"},   {u"Собачка", u"@"},
    {u"(собака)", u"@"}, {u"(собачка)", u"@"}, {u"[собака]", u"@"}, {u"[собачка]", u"@"},
    {u"_DOT_", u"."},    {u"[DOT]", u"."},     {u" DOT ", u"."},    {u"Точка ", u"."},
    {u"[dot]", u"."},    {u"(DOT)", u"."},     {u"(dot)", u"."},
}};

// Everything before the first `marker` of `text` and the marker itself dropped; empty when
// the marker is missing, which leaves a harmless empty piece of a broken cloaking script.
QStringView After(QStringView text, QStringView marker) {
    const qsizetype at = text.indexOf(marker);
    return at < 0 ? QStringView() : text.mid(at + marker.size());
}

QString Unquoted(QStringView piece) {
    QString s = piece.toString();
    ReplaceAll(s, u"' + '", u"");
    return s;
}

// A script that assembles an address from quoted pieces in two statements: the assembled
// address goes on a line of its own before the text.
QString UncloakScript(const QString& text) {
    const qsizetype marker = text.indexOf(QLatin1String("\n var addy"));
    if (marker < 0)
        return text;
    QStringView s = After(QStringView(text).mid(marker), u" = '");
    qsizetype end = s.indexOf(u"';");
    const QString first = end < 0 ? QString() : Unquoted(s.left(end));
    s = end < 0 ? QStringView() : s.mid(end + 1);
    s = After(s, u" + '");
    end = s.indexOf(u"';");
    const QString second = end < 0 ? QString() : Unquoted(s.left(end));
    return first + second + QLatin1String("\r\n") + text;
}

char16_t Code(QChar c) {
    return c.unicode();
}
unsigned char Code(char c) {
    return static_cast<unsigned char>(c);
}

// Numeric character references of ASCII characters ("&#64;", "&#x2E;") become the characters,
// so that addresses spelled with them are found. Others, and references without the closing
// ";", stay as they are; one pass, so "&#38;#64;" becomes "&#64;" and no more.
template <class TText, class TView> TText DecodeAsciiCharRefs(const TText& text) {
    using TChar = std::remove_cv_t<std::remove_reference_t<decltype(text[0])>>;
    TText out;
    out.reserve(text.size());
    const qsizetype len = text.size();
    const TView view(text);
    TText marker;
    marker.append(TChar(u'&'));
    marker.append(TChar(u'#'));
    qsizetype done = 0;
    for (qsizetype amp = FindText(view, TView(marker)); amp >= 0;
         amp = FindText(view, TView(marker), amp + 1)) {
        qsizetype p = amp + 2;
        const bool hex = p < len && (Code(text[p]) == 'x' || Code(text[p]) == 'X');
        if (hex)
            ++p;
        const qsizetype digitsStart = p;
        uint value = 0;
        for (; p < len; ++p) {
            const auto c = Code(text[p]);
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                break;
            value = std::min<uint>(value * (hex ? 16 : 10) + uint(digit), 0x10000);
        }
        if (p == digitsStart || p >= len || Code(text[p]) != ';' || value == 0 || value > 0x7F)
            continue;
        out.append(view.sliced(done, amp - done));
        out.append(TChar(char16_t(value)));
        done = p + 1;
        amp = p;
    }
    if (done == 0)
        return text;
    out.append(view.sliced(done));
    return out;
}

// The comma-joined findings of one scan. Items are lower-case ASCII (addresses) or digits, so
// comparing bytes is comparing without regard to letter case. The set of items is a table of
// places in the joined text: no copy per item, and a page of many distinct addresses stays in
// a few compact blocks of memory.
class TFindings {
public:
    bool Holds(QByteArrayView item) const {
        return !Slots.empty() && Slots[SlotOf(item, Hash(item))].Start != kEmpty;
    }
    void Add(QByteArrayView item) {
        if (2 * (Count + 1) > Slots.size())
            Grow();
        if (!Joined.isEmpty())
            Joined += u',';
        const uint32_t hash = Hash(item);
        Slots[SlotOf(item, hash)] = {uint32_t(Joined.size()), hash};
        Joined += QLatin1StringView(item.data(), item.size());
        ++Count;
    }
    QString Text() const { return Joined; }

private:
    // A match never holds a comma, so an item ends at the next one. The subject of a scan is
    // shorter than 2 GB, and so is the joined text.
    struct TSlot {
        uint32_t Start;
        uint32_t Hash;
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    static uint32_t Hash(QByteArrayView item) { return uint32_t(qHash(item)); }

    QStringView ItemAt(uint32_t start) const {
        const qsizetype end = Joined.indexOf(u',', start);
        return QStringView(Joined).sliced(start, (end < 0 ? Joined.size() : end) - start);
    }

    // The slot holding `item`, or the empty one where it would go.
    size_t SlotOf(QByteArrayView item, uint32_t hash) const {
        const size_t mask = Slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const TSlot& slot = Slots[i];
            if (slot.Start == kEmpty ||
                (slot.Hash == hash && ItemAt(slot.Start) == QLatin1StringView(item.data(), item.size())))
                return i;
        }
    }

    void Grow() {
        std::vector<TSlot> old = std::exchange(
            Slots, std::vector<TSlot>(std::max<size_t>(64, 2 * Slots.size()), TSlot{kEmpty, 0}));
        const size_t mask = Slots.size() - 1;
        for (const TSlot& slot : old) {
            if (slot.Start == kEmpty)
                continue;
            size_t i = slot.Hash & mask;
            while (Slots[i].Start != kEmpty)
                i = (i + 1) & mask;
            Slots[i] = slot;
        }
    }

    // Built as the text it is returned as: a list as long as the page is not copied again.
    QString Joined;
    std::vector<TSlot> Slots;
    size_t Count = 0;
};

pcre* Compile(const char* pattern) {
    const char* error = nullptr;
    int offset = 0;
    pcre* re = pcre_compile(pattern, 0, &error, &offset, nullptr);
    if (!re)
        throw std::logic_error(std::string("bad built-in pattern: ") + (error ? error : ""));
    return re;
}

// The last label is a whole top-level domain: letters, or a Cyrillic one in Punycode.
const char* const kEmailPatternText =
    "[_a-z0-9-]+(\\.[_a-z0-9-]+)*@[a-z0-9-]+(\\.[a-z0-9-]+)*(\\.(?:xn--[a-z0-9-]{1,59}|[a-z]{2,24}))";

const pcre* EmailPattern() {
    static pcre* const re = Compile(kEmailPatternText);
    return re;
}

const pcre* InnPattern() {
    static pcre* const re = Compile("\\b(\\d{10}|\\d{12})\\b");
    return re;
}

// Where an attempt of a pattern can begin, for scanning past the positions where the engine's
// attempt is certain to fail without reaching a limit. Trying every position is what makes a
// long run of letters quadratic: each attempt reads the rest of the run.
struct TStarts {
    // The next position at or after `from` worth an attempt, or `length` when there is none.
    int (*Next)(const char* s, int length, int from);
    // Where to look again after the attempt at `at` failed.
    int (*After)(const char* s, int length, int at);
};

// Character classes by table: the scans test every byte of the page.
struct TByteClasses {
    std::array<bool, 256> LocalPart{};
    std::array<bool, 256> Word{};
    constexpr TByteClasses() {
        for (int c = 0; c < 256; ++c) {
            const bool lower = c >= 'a' && c <= 'z';
            const bool digit = c >= '0' && c <= '9';
            LocalPart[c] = lower || digit || c == '_' || c == '-';
            Word[c] = lower || digit || (c >= 'A' && c <= 'Z') || c == '_';
        }
    }
};
constexpr TByteClasses kClasses;

bool IsLocalPartChar(char c) {
    return kClasses.LocalPart[static_cast<unsigned char>(c)];
}

// Without a look-behind, an e-mail attempt depends only on the text from its start. Its first
// item takes a whole run of local-part characters and never gives any back, so an attempt inside
// a run reads what the attempt at the run's first position reads and ends the same way; an
// attempt elsewhere fails at once. A local part (runs joined by dots) not followed by "@" fails
// from every run in it. The runs after a dot are given back one character at a time, and each
// dot deepens the recursion, so only a short local part with few dots is certain to fail without
// reaching a limit (the limits are met at about 2500 characters after a dot and 33 dots); only
// such a one is passed over without asking the engine.
constexpr int kSafelyShortLocalPart = 200;
constexpr int kSafelyFewDots = 8;

int NextEmailStart(const char* s, int length, int from) {
    for (int p = from; p < length;) {
        while (p < length && !IsLocalPartChar(s[p]))
            ++p;
        int q = p;
        int dots = 0;
        while (q < length && (IsLocalPartChar(s[q]) || s[q] == '.'))
            dots += s[q++] == '.';
        const bool certainFailure =
            (q == length || s[q] != '@') && q - p <= kSafelyShortLocalPart && dots <= kSafelyFewDots;
        if (p < length && !certainFailure)
            return p;
        p = q;
    }
    return length;
}

int AfterEmailAttempt(const char* s, int length, int at) {
    while (at < length && IsLocalPartChar(s[at]))
        ++at;
    return at;
}

bool IsWordChar(char c) {
    return kClasses.Word[static_cast<unsigned char>(c)];
}

// A number can only begin at a digit that follows a non-word character ("\b\d").
int NextInnStart(const char* s, int length, int from) {
    for (int p = from; p < length; ++p)
        if (static_cast<unsigned char>(s[p] - '0') < 10 && (p == 0 || !IsWordChar(s[p - 1])))
            return p;
    return length;
}

int AfterInnAttempt(const char*, int, int at) {
    return at + 1;
}

constexpr TStarts kEmailStarts{NextEmailStart, AfterEmailAttempt};
constexpr TStarts kInnStarts{NextInnStart, AfterInnAttempt};

// Successive matches of one pattern over one 8-bit subject, each search starting where the
// previous match ended. A search that exceeds a limit ends the matches like a failed one.
// The engine is asked only at the starts worth an attempt, anchored there, which finds the same
// matches and meets the same limits as its own search from every position.
class TMatches {
public:
    TMatches(const pcre* re, const QByteArray& subject, unsigned long matchLimit,
             unsigned long recursionLimit, const TStarts& starts)
        : Re(re), Subject(subject), Length(int(std::min<qsizetype>(subject.size(), INT_MAX))),
          Starts(starts) {
        Extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        Extra.match_limit = matchLimit;
        Extra.match_limit_recursion = recursionLimit;
    }

    bool Next(QByteArrayView& match) {
        const char* s = Subject.constData();
        for (int p = Offset; p <= Length;) {
            p = Starts.Next(s, Length, p);
            if (p >= Length)
                return false;
            int ovector[30];
            const int rc = pcre_exec(Re, &Extra, s, Length, p, PCRE_ANCHORED, ovector, 30);
            if (rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT)
                return false;
            if (rc == PCRE_ERROR_NOMATCH) {
                p = Starts.After(s, Length, p);
                continue;
            }
            if (rc < 0)
                throw std::runtime_error("regular expression failure " + std::to_string(rc));
            match = QByteArrayView(s + ovector[0], ovector[1] - ovector[0]);
            // Neither pattern matches empty text; the step only guards against looping.
            Offset = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
            return true;
        }
        return false;
    }

private:
    const pcre* Re;
    const QByteArray& Subject;
    int Length;
    TStarts Starts;
    pcre_extra Extra{};
    int Offset = 0;
};

constexpr unsigned long kPageMatchLimit = 10000;
constexpr unsigned long kPageRecursionLimit = 100;
constexpr unsigned long kEngineDefaultLimit = 10000000;

bool EndsWith(QByteArrayView s, const char* tail) {
    return s.endsWith(QByteArrayView(tail));
}

const psl_ctx_t* SuffixList() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    if (!list)
        throw std::runtime_error("the Public Suffix List is not available");
    return list;
}

// Whether the last label of a match is a top-level domain the Public Suffix List names. The
// list's default "*" rule is left out: it would make any label, "webp" or "css" of an image or
// style file name, or a label run into following text, a suffix.
bool EndsInPublicSuffix(QByteArrayView match) {
    qsizetype start = match.size();
    while (start > 0 && match[start - 1] != '.')
        --start;
    const QByteArrayView label = match.sliced(start);
    char name[64];
    if (label.isEmpty() || label.size() >= qsizetype(sizeof name))
        return false;
    std::copy(label.begin(), label.end(), name);
    name[label.size()] = 0;
    return psl_is_public_suffix2(SuffixList(), name, PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

// The replacement rows as legacy bytes of the code page in use; a row with a character the
// code page lacks cannot occur in text that has legacy bytes and is left out.
struct TByteReplacement {
    QByteArray From;
    QByteArray To;
};

std::vector<TByteReplacement> ByteReplacements() {
    std::vector<TByteReplacement> rows;
    for (const TReplacement& r : kEmailReplacements) {
        TByteReplacement row;
        if (ToLegacyExact(r.From, row.From) && ToLegacyExact(r.To, row.To))
            rows.push_back(std::move(row));
    }
    return rows;
}

// The same steps on the text's legacy bytes, which every character of it has. Null when the
// script that assembles an address is there: that rare case is left to the text.
QString DeobfuscateBytes(QByteArray s) {
    // The rows write only "@" or ".", which no row holds, so no row can find text that was not
    // on the page: a row whose first two bytes are no pair of neighbours on the page is passed
    // over without a search.
    const std::vector<TByteReplacement> rows = ByteReplacements();
    std::array<bool, 256> first{};
    for (const TByteReplacement& r : rows)
        first[static_cast<unsigned char>(r.From[0])] = true;
    std::vector<uint64_t> pairs(65536 / 64);
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.constData());
    for (qsizetype i = 0; i + 1 < s.size(); ++i) {
        if (!first[bytes[i]])
            continue;
        const unsigned pair = unsigned(bytes[i]) << 8 | bytes[i + 1];
        pairs[pair >> 6] |= uint64_t(1) << (pair & 63);
    }
    for (const TByteReplacement& r : rows) {
        const unsigned pair =
            unsigned(static_cast<unsigned char>(r.From[0])) << 8 | static_cast<unsigned char>(r.From[1]);
        if (pairs[pair >> 6] >> (pair & 63) & 1)
            ReplaceAll(s, r.From, r.To);
    }
    if (FindText(s, "\n var addy") >= 0)
        return {};
    if (FindText(s, "&#") >= 0)
        s = DecodeAsciiCharRefs<QByteArray, QByteArrayView>(s);
    return FromLegacy(s);
}

} // namespace

QString DeobfuscateEmails(const QString& text) {
    QString s = text.size() > kMaxDeobfuscated ? text.left(kMaxDeobfuscated) : text;
    QByteArray bytes;
    if (LegacyBytes(s, bytes)) {
        QString done = DeobfuscateBytes(std::move(bytes));
        if (!done.isNull())
            return done;
    }
    // The rows begin with six different characters and only ever write "@" or ".", so a row whose
    // first character is missing from the page has nothing to replace: one search per character
    // instead of one per row.
    QString absent;
    for (const TReplacement& r : kEmailReplacements) {
        const QChar first = r.From[0];
        if (absent.contains(first))
            continue;
        if (s.indexOf(first) < 0) {
            absent += first;
            continue;
        }
        ReplaceAll(s, r.From, r.To);
    }
    s = UncloakScript(s);
    if (FindText(s, u"&#") >= 0)
        s = DecodeAsciiCharRefs<QString, QStringView>(s);
    return s;
}

QByteArray StripMarkupBytes(QByteArray lowerCasedText) {
    QByteArray s = RemoveClosedBlocks(std::move(lowerCasedText), "<script", "</script>");
    s = RemoveClosedBlocks(std::move(s), "<!--", "-->");
    return ReplaceTags(std::move(s), " ");
}

QString ScanEmails(const QString& deobfuscated, TScanVariant, const QString& excludedEmail,
                   const TStopCheck& stop) {
    // Both variants use the same subject and limits and check for a stop between matches.
    const QByteArray subject = LowerLegacyBytes(deobfuscated);
    const QByteArray excluded = ToLegacy(LowerAscii(excludedEmail));
    TMatches matches(EmailPattern(), subject, kPageMatchLimit, kPageRecursionLimit, kEmailStarts);
    TFindings findings;
    QByteArrayView match;
    while (matches.Next(match)) {
        // Matches hold only lower-case ASCII, so plain comparisons are case-insensitive ones.
        const bool taken = !findings.Holds(match) && (excluded.isEmpty() || !match.contains(excluded)) &&
                           !match.contains(QByteArrayView("ajax-loader")) && !EndsWith(match, ".jpg") &&
                           !EndsWith(match, ".png") && EndsInPublicSuffix(match);
        if (taken)
            findings.Add(match);
        if (stop && stop())
            throw TScanStopped{};
    }
    return findings.Text();
}

QString ScanInn(const QString& deobfuscated, TScanVariant variant, const TStopCheck& stop) {
    const bool home = variant == TScanVariant::HomePage;
    // The markup passes compare only ASCII and white space, which the conversion keeps.
    QByteArray lower = LowerLegacyBytes(deobfuscated);
    const QByteArray subject = home ? StripMarkupBytes(std::move(lower)) : std::move(lower);
    TMatches matches(InnPattern(), subject, home ? kEngineDefaultLimit : kPageMatchLimit,
                     home ? kEngineDefaultLimit : kPageRecursionLimit, kInnStarts);
    TFindings findings;
    QByteArrayView match;
    while (matches.Next(match)) {
        if (IsValidInn(QString::fromLatin1(match)) && !findings.Holds(match))
            findings.Add(match);
        if (!home && stop && stop())
            throw TScanStopped{};
    }
    return findings.Text();
}

QString StripMarkup(const QString& lowerCasedText) {
    QByteArray bytes;
    if (ToLegacyExact(lowerCasedText, bytes))
        return FromLegacy(StripMarkupBytes(std::move(bytes)));
    QString s = RemoveClosedBlocks(lowerCasedText, u"<script", u"</script>");
    s = RemoveClosedBlocks(s, u"<!--", u"-->");
    return ReplaceTags(s, u" ");
}

bool IsValidInn(const QString& candidate) {
    static constexpr int kWeights10[] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    static constexpr int kWeights11[] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    static constexpr int kWeights12[] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    const qsizetype len = candidate.size();
    if (len != 10 && len != 12)
        return false;
    int digits[12] = {};
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t c = candidate[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        digits[i] = c - u'0';
    }
    const auto control = [&digits](const int* weights, int count) {
        int sum = 0;
        for (int i = 0; i < count; ++i)
            sum += digits[i] * weights[i];
        return sum % 11 % 10;
    };
    if (len == 10)
        return control(kWeights10, 9) == digits[9];
    return control(kWeights11, 10) == digits[10] && control(kWeights12, 11) == digits[11];
}

QString CleanCellText(const QString& text) {
    QString s = text;
    for (const TReplacement& r : kCellReplacements)
        ReplaceAll(s, r.From, r.To);
    s = RemoveClosedBlocks(s, u"<script", u"</script>");
    s = RemoveClosedBlocks(s, u"<!--", u"-->");
    return ReplaceTags(s, u"");
}
