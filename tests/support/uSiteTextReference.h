#pragma once
// The site text rules written the slow, literal way (delete the first block and search again
// from the start; copy each anchor element and search inside it; let the engine try every start
// position; compare whole items of a list), as oracles for the single-pass versions in the
// tests and fuzz targets. Quadratic on purpose: keep inputs small.

#include "common/uLib.h"
#include "sitecrawl/PunyCode.h"
#include "sitecrawl/uExtraction.h"
#include "sitecrawl/uSiteLinks.h"

#include <QStringList>
#include <libpsl.h>
#include <pcre.h>

namespace reference {

inline QString Trim(QString s) {
    while (!s.isEmpty() && s.front().unicode() <= 0x20)
        s.remove(0, 1);
    while (!s.isEmpty() && s.back().unicode() <= 0x20)
        s.chop(1);
    return s;
}

// While the text holds `open`: the first `close` at or after it, or stop; delete, trim.
inline QString ClosedBlocks(QString s, const QString& open, const QString& close) {
    for (;;) {
        const qsizetype o = s.indexOf(open);
        const qsizetype c = o < 0 ? -1 : s.indexOf(close, o);
        if (c < 0)
            return s;
        s = Trim(s.remove(o, c + close.size() - o));
    }
}

// While the text holds "<": the tag through the next ">" becomes `replacement`, or the rest goes.
inline QString Tags(QString s, const QString& replacement) {
    for (qsizetype lt = s.indexOf(u'<'); lt >= 0; lt = s.indexOf(u'<')) {
        const qsizetype gt = s.indexOf(u'>', lt);
        if (gt < 0)
            return s.left(lt);
        s.replace(lt, gt - lt + 1, replacement);
    }
    return s;
}

// While the text holds `open` (ASCII case-insensitive, markers given in lower case): a block
// through the first `close` of the whole text when that comes later, else the marker alone.
inline QString BlocksOrOpeners(QString s, const QString& open, const QString& close) {
    for (;;) {
        const qsizetype o = LowerAscii(s).indexOf(open);
        if (o < 0)
            return s;
        const qsizetype c = LowerAscii(s).indexOf(close);
        s.remove(o, c > o ? c + close.size() - o : open.size());
    }
}

inline QString StripMarkup(const QString& lower) {
    return Tags(ClosedBlocks(ClosedBlocks(lower, "<script", "</script>"), "<!--", "-->"), " ");
}

inline QString CleanCellText(QString s) {
    static const char* const rows[][2] = {
        {"&nbsp;", " "},  {"&bull;", "-"},  {"&amp;", "&"},    {"&times;", "x"},  {"&quot;", "\""},
        {"&mdash;", "-"}, {"&ndash;", "-"}, {"&laquo;", "\""}, {"&raquo;", "\""}, {"&lt;", "<"},
        {"&gt;", ">"},    {"<br>", " "},    {"<strong>", ""},  {"</strong>", ""}, {"&#039;", "'"},
        {"<li>", " "},    {"</li>", " "},   {"&#149;", "*"},   {";", ","},        {"\u2012", "-"},
    };
    for (const auto& row : rows)
        s.replace(QString::fromUtf8(row[0]), QString::fromUtf8(row[1]));
    return Tags(ClosedBlocks(ClosedBlocks(s, "<script", "</script>"), "<!--", "-->"), "");
}

// Whether the text after the last "." is a suffix of the Public Suffix List, without its "*" rule.
inline bool PublicSuffixLabel(const QString& match) {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return psl_is_public_suffix2(list, match.section(u'.', -1).toLatin1().constData(),
                                 PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

// Successive matches of the engine over the whole subject, and a whole-item test on the list.
inline QString Scan(const QString& deobfuscated, bool emails, const QString& excluded = {}) {
    static pcre* const emailRe = [] {
        const char* error = nullptr;
        int offset = 0;
        return pcre_compile(
            "[_a-z0-9-]+(\\.[_a-z0-9-]+)*@[a-z0-9-]+(\\.[a-z0-9-]+)*(\\.(?:xn--[a-z0-9-]{1,59}|[a-z]{2,24}))",
            0, &error, &offset, nullptr);
    }();
    static pcre* const innRe = [] {
        const char* error = nullptr;
        int offset = 0;
        return pcre_compile("\\b(\\d{10}|\\d{12})\\b", 0, &error, &offset, nullptr);
    }();
    pcre_extra extra{};
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = 10000;
    extra.match_limit_recursion = 100;
    const QByteArray subject = ToLegacy(LowerAscii(deobfuscated));
    QStringList list;
    int start = 0;
    int ov[30];
    while (pcre_exec(emails ? emailRe : innRe, &extra, subject.constData(), int(subject.size()), start, 0, ov,
                     30) >= 0) {
        const QString m = QString::fromLatin1(subject.mid(ov[0], ov[1] - ov[0]));
        start = ov[1];
        bool take = !list.contains(m, Qt::CaseInsensitive);
        if (emails)
            take = take && !(!excluded.isEmpty() && m.contains(excluded, Qt::CaseInsensitive)) &&
                   !m.contains(QLatin1String("ajax-loader")) && !m.endsWith(QLatin1String(".jpg")) &&
                   !m.endsWith(QLatin1String(".png")) && PublicSuffixLabel(m);
        else
            take = take && IsValidInn(m);
        if (take)
            list << m;
    }
    return list.join(u',');
}

// Each "<a " element copied out and read on its own.
inline QStringList AnchorLinks(QString text, const QString& base) {
    text.replace("<A ", "<a ").replace("</A", "</a").replace(" HREF", " href");
    const qsizetype scheme = base.indexOf("://");
    const qsizetype rootEnd = base.indexOf(u'/', scheme < 0 ? 0 : scheme + 3);
    const QString root = rootEnd < 0 ? base : base.left(rootEnd);
    const qsizetype lastSlash = base.lastIndexOf(u'/');
    const QString directory = lastSlash < 0 ? base : base.left(lastSlash);
    QStringList list;
    for (qsizetype a = text.indexOf("<a "); a >= 0; a = text.indexOf("<a ", a + 1)) {
        const qsizetype close = text.indexOf("</a", a + 1);
        const QString element = close < 0 ? QString() : text.mid(a, close + 4 - a);
        const qsizetype href = element.indexOf(" href");
        if (href < 0)
            continue;
        qsizetype start = href + 6;
        if (href + 5 >= element.size() || element[href + 5] != u'=') {
            const qsizetype eq = element.indexOf(u'=', href + 5);
            if (eq < 0)
                continue;
            start = eq + 1;
        }
        if (start < element.size() && element[start] == u' ')
            ++start;
        const QString rest = element.mid(start);
        QString value;
        if (rest.startsWith(u'"') || rest.startsWith(u'\'')) {
            const qsizetype quote = rest.indexOf(rest[0], 1);
            if (quote < 0)
                continue;
            value = rest.mid(1, quote - 1);
            if (rest[0] == u'"')
                value = Trim(value);
        } else {
            const qsizetype space = rest.indexOf(u' ');
            const qsizetype gt = rest.indexOf(u'>');
            const qsizetype end = space < 0 || (gt >= 0 && gt < space) ? gt : space;
            if (end < 0)
                continue;
            value = rest.left(end);
        }
        if (value.isEmpty())
            continue;
        bool skipped = false;
        for (const char* prefix :
             {"javascript:", "mailto:", "callto:", "skype:", "feed:", "tel:", "ftp:", "sip:"})
            skipped = skipped || LowerAscii(value).startsWith(QLatin1String(prefix));
        if (skipped)
            continue;
        value.remove(u'\r').remove(u'\n').remove("&#xA;").remove("&#xD;");
        value = Trim(value);
        if (value.isEmpty())
            continue;
        if (!value.startsWith("http")) {
            if (value.startsWith(u'/'))
                value = root + value;
            else if (value.startsWith("./"))
                value = directory + value.mid(1);
            else if (!value.startsWith(u'.'))
                value = directory + u'/' + value;
        }
        list << value;
    }
    return list;
}

inline QStringList HarvestSiteLinks(const QString& base, QString page) {
    page = BlocksOrOpeners(page, "<script", "</script>");
    page = BlocksOrOpeners(page, "<object", "</object>");
    page = BlocksOrOpeners(page, "<!--", "-->");
    const qsizetype scheme = base.indexOf("://");
    const qsizetype slash = base.indexOf(u'/', scheme < 0 ? 0 : scheme + 3);
    const QString site = slash < 0 ? base + u'/' : base.left(slash + 1);
    QStringList out;
    for (QString link : AnchorLinks(page, site)) {
        link = PrepareFetchUrl(link.left(link.indexOf(u'#')).replace("&amp;", "&"));
        if (!link.contains(site) || link == site || link == site + u'/' || !IsCrawlableLink(link))
            continue;
        bool repeated = false;
        for (const QString& kept : out)
            repeated = repeated || kept.toCaseFolded() == link.toCaseFolded();
        if (!repeated)
            out << link;
    }
    return out;
}

} // namespace reference
