/*
 * Pins down how links are read out of a page's HTML and which of them are kept as pages to crawl
 * on the same site. The checks cover the full harvest (find anchors, resolve, filter by site root,
 * drop duplicates) and two of its building blocks, raw anchor extraction and the verdict on a
 * single address. Most tests are tables of small pages with the exact list expected, so order and
 * duplicates count as much as content. A randomized test then holds extraction and harvest against
 * plain reference versions on pages glued together from awkward fragments.
 */
#include "sitecrawl/uSiteLinks.h"
#include "uSiteTextReference.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Copies into standard strings, so gtest compares and prints readable text. Order and duplicates
// are kept, which the comparisons rely on.
std::vector<std::string> V(const QStringList& list) {
    std::vector<std::string> v;
    for (const QString& s : list)
        v.push_back(s.toStdString());
    return v;
}

std::vector<std::string> Harvest(const QString& base, const QString& page) {
    // The list starts non-empty on purpose: a harvest that appended to it instead of replacing it
    // would fail every comparison.
    QStringList out{"left over from before"};
    HarvestSiteLinks(base, page, out);
    return V(out);
}

TEST(SiteLinks, KeepsSameSiteContentPagesInPageOrder) {
    const QString page = "<a href=\"/about\">About</a>"
                         "<a href=\"/about#team\">Team</a>"
                         "<a href=\"contacts.html\">Contacts</a>"
                         "<a href=\"./price.html\">Prices</a>"
                         "<a href=\"../up.html\">Up</a>"
                         "<a href=\"#top\">Top</a>"
                         "<a href=\"mailto:boss@site.ru\">Mail</a>"
                         "<a href=\"http://other.ru/page\">Elsewhere</a>";
    EXPECT_EQ(Harvest("http://site.ru/catalog/item.php?id=3", page),
              (std::vector<std::string>{"http://site.ru/about", "http://site.ru/contacts.html",
                                        "http://site.ru/price.html"}));
}

TEST(SiteLinks, FiltersByTheLiteralSiteRoot) {
    struct TRow {
        const char* Name;
        QString Base;
        QString Page;
        std::vector<std::string> Expected;
    };
    const TRow rows[] = {
        {"another host label or scheme is another site",
         "http://site.ru/",
         "<a href='http://www.site.ru/a'>1</a><a href='https://site.ru/b'>2</a>",
         {}},
        {"the root may stand anywhere in the link",
         "http://site.ru",
         "<a href='http://other.ru/go?to=http://site.ru/x'>1</a>",
         {"http://other.ru/go?to=http://site.ru/x"}},
        {"the root and the root with a second slash are dropped",
         "https://site.ru/deep/page",
         "<a href=/>1</a><a href=//>2</a><a href='https://site.ru'>3</a><a href=/ok>4</a>",
         {"https://site.ru/ok"}},
        {"links not worth the fetch",
         "http://site.ru/",
         "<a href=/News/1>1</a><a href=/SEARCH?q=a>2</a><a href=/user/Login>3</a><a href=/doc.PDF>4</a>",
         {}},
        // Compared in fetchable form, where Cyrillic letters are percent-encoded already.
        {"letter case duplicates keep the first spelling",
         "http://site.ru/",
         "<a href=/Page>1</a><a href=/page>2</a><a href=/ЯЯ>3</a><a href=/яя>4</a>",
         {"http://site.ru/Page", "http://site.ru/%D0%AF%D0%AF", "http://site.ru/%D1%8F%D1%8F"}},
        {"escaped ampersands and fragments",
         "http://site.ru/",
         "<a href=\"/list?a=1&amp;b=2#x\">1</a>",
         {"http://site.ru/list?a=1&b=2"}},
        {"a Cyrillic site",
         "http://xn--80aswg.xn--p1ai/",
         "<a href=/о-нас>1</a>",
         {"http://xn--80aswg.xn--p1ai/%D0%BE-%D0%BD%D0%B0%D1%81"}},
    };
    for (const TRow& row : rows) {
        // Puts the row's name into a failure message; EXPECT then lets the remaining rows run.
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(Harvest(row.Base, row.Page), row.Expected);
    }
}

TEST(SiteLinks, IgnoresAnchorsInScriptsObjectsAndComments) {
    struct TRow {
        const char* Name;
        QString Page;
        std::vector<std::string> Expected;
    };
    // In the last row, deleting the inner script pair joins "<scr" and "ipt>" into a new opening
    // marker. That one closes at the later </script>, so /in disappears with it and only /out is
    // left. In the comment row no "-->" follows, so the text after the marker is still read and
    // /after is found.
    const TRow rows[] = {
        {"blocks of each kind, in any letter case",
         "<SCRIPT>w('<a href=/s>')</Script><object><a href=/o></a></OBJECT><!-- <a href=/c></a> --><a "
         "href=/ok>k</a>",
         {"http://site.ru/ok"}},
        // A closing marker before the opening one: only the opening marker goes, so what
        // follows it stays.
        {"closing marker first", "</script><script><a href=/kept>1</a>", {"http://site.ru/kept"}},
        {"unclosed comment",
         "<a href=/before>1</a><!-- <a href=/after>2</a>",
         {"http://site.ru/before", "http://site.ru/after"}},
        {"a removal that joins a new block",
         "<scr<script></script>ipt><a href=/in>1</a></script><a href=/out>2</a>",
         {"http://site.ru/out"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(Harvest("http://site.ru/", row.Page), row.Expected);
    }
}

TEST(AnchorLinks, ReadsHrefValues) {
    struct TRow {
        const char* Name;
        QString Page;
        std::vector<std::string> Expected;
    };
    const QString base = "http://site.ru/dir/page.html";
    const TRow rows[] = {
        {"resolution against root and directory",
         "<a href=/r></a><a href=./d></a><a href=f.html></a><a href=../p></a><a href=.hidden></a>"
         "<a href=http://x.ru/></a><a href=HTTP://y.ru/></a>",
         {"http://site.ru/r", "http://site.ru/dir/d", "http://site.ru/dir/f.html", "../p", ".hidden",
          "http://x.ru/", "http://site.ru/dir/HTTP://y.ru/"}},
        {"upper-case forms only",
         "<A HREF=\"/up\">x</A><a Href=\"/mixed\">y</a><A href=/a>z</A>",
         {"http://site.ru/up", "http://site.ru/a"}},
        {"unquoted value ends at a space or >",
         "<a href=/one class=x>1</a><a href=/two>2</a>",
         {"http://site.ru/one", "http://site.ru/two"}},
        {"spaces around the equals sign",
         "<a href = \"/eq\">1</a><a href= /sp>2</a>",
         {"http://site.ru/eq", "http://site.ru/sp"}},
        {"double quotes are trimmed, single quotes are not",
         "<a href=\" mailto:a@b.ru \">1</a><a href=' mailto:a@b.ru'>2</a>",
         {"http://site.ru/dir/mailto:a@b.ru"}},
        {"skipped schemes in any case",
         "<a href='JavaScript:void(0)'></a><a href=tel:1></a><a href=Skype:x></a><a href=ftp://f></a>"
         "<a href=callto:1></a><a href=feed:x></a><a href=sip:x></a><a href=MAILTO:x></a>",
         {}},
        {"line breaks inside the value",
         "<a href=\"/a\r\nb&#xA;c&#xD;d&#xa;\">1</a>",
         {"http://site.ru/abcd&#xa;"}},
        {"missing closing quote, empty value, no href",
         "<a href=\"/x>1</a><a href=\"\">2</a><a name=n>3</a>",
         {}},
        {"href only inside the element counts", "<a name=x>1</a> <a href=/y>2</a>", {"http://site.ru/y"}},
        {"nested and repeated openings are each visited",
         "<a <a href=/1><a href=/2></a>",
         {"http://site.ru/1", "http://site.ru/1", "http://site.ru/2"}},
        {"no closing tag, no link", "<a href=/lost>", {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        QStringList list{"stale"};
        // The page comes before the base here, the reverse of HarvestSiteLinks. The stale entry
        // must be gone afterwards, also in the rows that expect no links.
        ExtractAnchorLinks(row.Page, base, list);
        EXPECT_EQ(V(list), row.Expected);
    }
}

// Anchors that open without closing, share one href, lose their quotes or hide in blocks: the
// forward searches and the sharing of repeated values must read them as copying each element does.
TEST(AnchorLinks, ReadLikeCopyingEachElement) {
    // Fragments rather than whole tags, so that random joins give anchors with a missing quote,
    // value or closing as often as complete ones.
    const std::vector<QString> pieces = {"<a ",      "<A ",       "</a",     "</A",       ">",
                                         " href",    " HREF",     " Href",   "=",         " = ",
                                         "\"",       "'",         " ",       "/x",        "./y",
                                         "../z",     "z",         "h.html",  "http://h/", "http://site.ru/q",
                                         "mailto:m", "&#xA;",     "\n",      "#f",        "?a=1&amp;b",
                                         "<script>", "</script>", "<object", "<!--",      "-->",
                                         "/news",    "/Х"};
    // A fixed seed repeats the same 20000 pages on each run with a given standard library, so a
    // mismatch can be reproduced.
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> length(1, 30);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    for (int i = 0; i < 20000; ++i) {
        QString page;
        for (int n = length(rng); n > 0; --n)
            page += pieces[pick(rng)];
        QStringList links;
        ExtractAnchorLinks(page, "http://site.ru/dir/p.html", links);
        // ASSERT stops at the first differing page and prints it, instead of reporting thousands
        // of them.
        ASSERT_EQ(V(links), V(reference::AnchorLinks(page, "http://site.ru/dir/p.html")))
            << page.toStdString();
        // The list still holds the extraction result, so this also checks that the harvest
        // replaces it.
        HarvestSiteLinks("http://site.ru/dir/p.html", page, links);
        ASSERT_EQ(V(links), V(reference::HarvestSiteLinks("http://site.ru/dir/p.html", page)))
            << page.toStdString();
    }
}

TEST(CrawlableLink, RejectsAccountSearchNewsAndFiles) {
    const char* rejected[] = {"/login",       "/Register", "/registration", "/REGISTRA\u0421IA",
                              "/reset",       "/password", "/auth/x",       "/help/",
                              "/cart/",       "/cart.php", "/my_cart.php",  "/checkout",
                              "/profile/",    "/images/a", "/profile.php",  "/account/",
                              "/account.php", "/map.html", "/sitemap",      "/search",
                              "/news",        "/a.pdf",    "/a.JPG",        "/a.zip",
                              "/a.ppt",       "/a.swf",    "/a.xls",        "/a.jpeg",
                              "/a.png"};
    for (const char* path : rejected)
        EXPECT_FALSE(IsCrawlableLink(QString::fromUtf8("http://site.ru") + QString::fromUtf8(path))) << path;
    // Near misses that must stay crawlable: /helpdesk lacks the closing slash of /help/,
    // /new-items is not /news, and /registrar is neither /register nor /registration.
    for (const char* path : {"/about", "/contacts.html", "/helpdesk", "/new-items", "/registrar"})
        EXPECT_TRUE(IsCrawlableLink(QString::fromUtf8("http://site.ru") + QString::fromUtf8(path))) << path;
}

} // namespace
