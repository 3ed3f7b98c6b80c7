#include "sitecrawl/uSiteLinks.h"

#include "common/uLib.h"
#include "sitecrawl/PunyCode.h"
#include "sitecrawl/uTextPasses.h"

#include <QSet>
#include <array>
#include <type_traits>

namespace {

// The first occurrence of a marker at or after a position, for positions that never decrease:
// every part of the text is searched at most once.
template <class TView> class TForwardSearch {
public:
    TForwardSearch(TView text, TView marker) : Text(text), Marker(marker) {}
    qsizetype From(qsizetype from) {
        if (!Known || (Found >= 0 && Found < from)) {
            Found = FindText(Text, Marker, from);
            Known = true;
        }
        return Found;
    }

private:
    TView Text;
    TView Marker;
    qsizetype Found = -1;
    bool Known = false;
};

bool StartsWithAsciiCI(QStringView text, QLatin1String prefix) {
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c += 32;
        if (c != char16_t(prefix[i].unicode()))
            return false;
    }
    return true;
}

const std::array<QLatin1String, 8> kSkippedSchemes = {
    QLatin1String("javascript:"), QLatin1String("mailto:"), QLatin1String("callto:"), QLatin1String("skype:"),
    QLatin1String("feed:"),       QLatin1String("tel:"),    QLatin1String("ftp:"),    QLatin1String("sip:"),
};

// Pages that hold no contacts worth the fetch, or are not pages at all.
const TMarkerSet& NotCrawlable() {
    static const TMarkerSet markers{
        u"login",     u"register", u"/registration", u"/registraс", u"reset",     u"password",
        u"/auth",     u"/help/",   u"/cart/",        u"_cart.",     u"/cart.",    u"/checkout",
        u"/profile/", u"/images/", u"/profile.",     u"/account/",  u"/account.", u"/map.",
        u"/sitemap",  u"/search",  u"/news",         u".pdf",       u".jpg",      u".zip",
        u".ppt",      u".swf",     u".xls",          u".jpeg",      u".png",
    };
    return markers;
}

// The link target of one anchor value, or an empty string when the value is skipped.
QString ResolveValue(QString value, const QString& root, const QString& directory) {
    for (const QLatin1String scheme : kSkippedSchemes)
        if (StartsWithAsciiCI(value, scheme))
            return {};
    value.remove(u'\r');
    value.remove(u'\n');
    ReplaceAll(value, u"&#xA;", u"");
    ReplaceAll(value, u"&#xD;", u"");
    value = TrimText(value);
    if (value.isEmpty() || value.startsWith(QLatin1String("http")))
        return value;
    if (value.startsWith(u'/'))
        return root + value;
    if (value.startsWith(QLatin1String("./")))
        return directory + value.mid(1);
    if (value.startsWith(u'.'))
        return value;
    return directory + u'/' + value;
}

} // namespace

bool IsCrawlableLink(const QString& link) {
    return !NotCrawlable().FoundInFolded(link);
}

namespace {

// Page text as characters, or as legacy bytes when each character has a byte of its own; the
// anchor values are read back as characters.
QString Characters(QStringView text) {
    return text.toString();
}
QString Characters(QByteArrayView bytes) {
    const char16_t* table = LegacyDecodeTable();
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* p = out.data();
    for (const char b : bytes)
        *p++ = QChar(table[static_cast<unsigned char>(b)]);
    return out;
}

// Every search below starts at or after where the previous anchor's did, so each one moves
// forward through the text only once. Anchors before the same " href" share its value, which
// is then reused instead of copied once per anchor.
template <class TText> void ReadAnchorLinks(TText text, const QString& base, QStringList& list) {
    using TView = std::conditional_t<std::is_same_v<TText, QString>, QStringView, QByteArrayView>;
    using TChar = std::conditional_t<std::is_same_v<TText, QString>, QChar, char>;
    const auto marker = [](const char* ascii) {
        if constexpr (std::is_same_v<TText, QString>)
            return QString::fromLatin1(ascii);
        else
            return QByteArray(ascii);
    };
    list.clear();
    ReplaceAll(text, marker("<A "), marker("<a "));
    ReplaceAll(text, marker("</A"), marker("</a"));
    ReplaceAll(text, marker(" HREF"), marker(" href"));

    const qsizetype scheme = base.indexOf(QLatin1String("://"));
    const qsizetype rootEnd = base.indexOf(u'/', scheme < 0 ? 0 : scheme + 3);
    const QString root = rootEnd < 0 ? base : base.left(rootEnd);
    const qsizetype lastSlash = base.lastIndexOf(u'/');
    const QString directory = lastSlash < 0 ? base : base.left(lastSlash);

    const TView view(text);
    const TText anchorMarker = marker("<a "), closingMarker = marker("</a"), hrefMarker = marker(" href"),
                equalsMarker = marker("="), doubleQuoteMarker = marker("\""), singleQuoteMarker = marker("'"),
                spaceMarker = marker(" "), closerMarker = marker(">");
    TForwardSearch<TView> anchors(view, anchorMarker);
    TForwardSearch<TView> closings(view, closingMarker);
    TForwardSearch<TView> hrefs(view, hrefMarker);
    TForwardSearch<TView> equals(view, equalsMarker);
    TForwardSearch<TView> doubleQuotes(view, doubleQuoteMarker);
    TForwardSearch<TView> singleQuotes(view, singleQuoteMarker);
    TForwardSearch<TView> spaces(view, spaceMarker);
    TForwardSearch<TView> closers(view, closerMarker);

    qsizetype lastHref = -1;
    QString lastLink;
    for (qsizetype a = anchors.From(0); a >= 0; a = anchors.From(a + 1)) {
        const qsizetype close = closings.From(a + 1);
        if (close < 0)
            continue;
        const qsizetype end = std::min(close + 4, view.size());
        const qsizetype href = hrefs.From(a);
        if (href < 0 || href + 5 > end)
            continue;
        if (href == lastHref) {
            if (!lastLink.isEmpty())
                list << lastLink;
            continue;
        }
        lastHref = href;
        lastLink.clear();

        qsizetype start = href + 5;
        if (start < end && view[start] == TChar(u'=')) {
            ++start;
        } else {
            const qsizetype eq = equals.From(start);
            if (eq < 0 || eq >= end)
                continue;
            start = eq + 1;
        }
        if (start < end && view[start] == TChar(u' '))
            ++start;
        if (start >= end)
            continue;

        QString value;
        const TChar first = view[start];
        if (first == TChar(u'"') || first == TChar(u'\'')) {
            const qsizetype quote = (first == TChar(u'"') ? doubleQuotes : singleQuotes).From(start + 1);
            if (quote < 0 || quote >= end)
                continue;
            value = Characters(view.sliced(start + 1, quote - start - 1));
            if (first == TChar(u'"'))
                value = TrimText(value);
        } else {
            qsizetype stop = spaces.From(start);
            const qsizetype gt = closers.From(start);
            if (stop < 0 || stop >= end || (gt >= 0 && gt < stop))
                stop = gt;
            if (stop < 0 || stop >= end)
                continue;
            value = Characters(view.sliced(start, stop - start));
        }
        lastLink = ResolveValue(value, root, directory);
        if (!lastLink.isEmpty())
            list << lastLink;
    }
}

} // namespace

void ExtractAnchorLinks(const QString& pageText, const QString& base, QStringList& list) {
    QByteArray bytes;
    if (ToLegacyExact(pageText, bytes))
        ReadAnchorLinks(std::move(bytes), base, list);
    else
        ReadAnchorLinks(pageText, base, list);
}

void HarvestSiteLinks(const QString& base, const QString& pageText, QStringList& out) {
    out.clear();
    // Only ASCII markers are looked for, so legacy bytes give the same result when each
    // character has a byte of its own, as every fetched page has.
    QByteArray bytes;
    const bool narrow = LegacyBytes(pageText, bytes);
    QString text;
    if (narrow) {
        bytes = RemoveBlocksOrOpeners(std::move(bytes), "<script", "</script>");
        bytes = RemoveBlocksOrOpeners(std::move(bytes), "<object", "</object>");
        bytes = RemoveBlocksOrOpeners(std::move(bytes), "<!--", "-->");
    } else {
        text = RemoveBlocksOrOpeners(pageText, u"<script", u"</script>");
        text = RemoveBlocksOrOpeners(text, u"<object", u"</object>");
        text = RemoveBlocksOrOpeners(text, u"<!--", u"-->");
    }

    // The site root: links are resolved against it and must stay under it.
    const qsizetype scheme = base.indexOf(QLatin1String("://"));
    const qsizetype slash = base.indexOf(u'/', scheme < 0 ? 0 : scheme + 3);
    const QString site = slash < 0 ? base + u'/' : base.left(slash + 1);
    const QString siteSlash = site + u'/';

    QStringList raw;
    if (narrow)
        ReadAnchorLinks(std::move(bytes), site, raw);
    else
        ReadAnchorLinks(std::move(text), site, raw);
    QSet<QString> seen;
    const QString* previous = nullptr;
    for (const QString& candidate : raw) {
        // A repeat of the same anchor value meets the same fate; it is shared, not copied.
        if (previous && previous->constData() == candidate.constData() &&
            previous->size() == candidate.size())
            continue;
        previous = &candidate;
        QString link = candidate;
        const qsizetype hash = link.indexOf(u'#');
        if (hash >= 0)
            link.truncate(hash);
        ReplaceAll(link, u"&amp;", u"&");
        link = PrepareFetchUrl(link);
        if (!link.contains(site) || link == site || link == siteSlash || !IsCrawlableLink(link))
            continue;
        const QString key = FoldCase(link);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out << link;
    }
}
