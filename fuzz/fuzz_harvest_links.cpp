// HarvestSiteLinks: the base is the input's first line when it has one.
#include "sitecrawl/uSiteLinks.h"
#include "uFuzzInput.h"
#include "uSiteTextReference.h"

#include <QSet>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = FuzzText(data, size);
    const qsizetype newline = input.indexOf(u'\n');
    const QString base = newline < 0 ? QStringLiteral("http://site.example/dir/page") : input.left(newline);
    const QString page = newline < 0 ? input : input.mid(newline + 1);

    QStringList links;
    HarvestSiteLinks(base, page, links);
    const qsizetype scheme = base.indexOf(QLatin1String("://"));
    const qsizetype slash = base.indexOf(u'/', scheme < 0 ? 0 : scheme + 3);
    const QString site = slash < 0 ? base + u'/' : base.left(slash + 1);
    FUZZ_CHECK(links == reference::HarvestSiteLinks(base, page));
    QStringList raw;
    ExtractAnchorLinks(page, site, raw);
    FUZZ_CHECK(raw == reference::AnchorLinks(page, site));
    QSet<QString> seen;
    for (const QString& link : links) {
        FUZZ_CHECK(link.contains(site) && link != site && link != site + u'/');
        FUZZ_CHECK(IsCrawlableLink(link));
        FUZZ_CHECK(!link.contains(u'#'));
        FUZZ_CHECK(!seen.contains(link.toCaseFolded()));
        seen.insert(link.toCaseFolded());
    }
    return 0;
}
