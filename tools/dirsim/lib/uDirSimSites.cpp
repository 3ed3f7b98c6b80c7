#include "uDirSimSites.h"

#include "uDirSimAnswers.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace dirsim {

namespace {

// A taxpayer number with a wrong control digit.
std::string Spoiled(std::string inn) {
    // Taxpayer numbers of both lengths end in a control digit fixed by the digits before it, so
    // any other last digit makes the number invalid; 9 wraps round to 0. The text must not be
    // empty.
    char& last = inn.back();
    last = char('0' + (last - '0' + 1) % 10);
    return inn;
}

// Drops the part of the label from its last hyphen on, so "my_shop-12" gives "my-shop".
// Underscores are replaced because host names do not allow them, and an empty result becomes
// "firm" so that the domain is never just ".ru".
std::string DomainOf(const TSiteInfo& site) {
    std::string base = site.UnicodeLabel.substr(0, site.UnicodeLabel.rfind('-'));
    if (site.Cyrillic)
        base = Transliterate(base);
    for (char& c : base)
        if (c == '_')
            c = '-';
    return base.empty() ? "firm" : base;
}

// Changes ASCII letters only; the bytes of UTF-8 Cyrillic text pass through unchanged.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Keeps a page's record and its text together while Build fills them in; the final loop splits
// them into two lists with the same index.
struct TPageDraft {
    TSitePage Page;
    std::string Html;
};

// The charset is only announced here. The text stays UTF-8 until Answer converts it.
std::string Document(const std::string& title, const std::string& charset, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"" + charset + "\"><title>" + title +
           "</title></head>\n<body>\n" + body + "\n</body></html>\n";
}

constexpr int kBombLinks = 60; // of each kind: more than the largest page limit takes

// A plain page of 60 MB, shared by every request for one.
const std::string& BigPage() {
    static const std::string page = [] {
        std::string p = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n";
        const std::string line = "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
        while (p.size() < std::size_t(60) * 1000 * 1000)
            p += line;
        return p + "</body></html>\n";
    }();
    return page;
}

// 1 GiB of spaces as gzip (about 1 MB), made once without compressing a gigabyte: a raw deflate
// of 1 MiB ended by a full flush refers to nothing before it, so its copies in a row inflate to
// as many MiB; an empty final block and the gzip frame close it.
const std::string& GzipBomb() {
    static const std::string bomb = [] {
        constexpr int kCopies = 1024;
        const std::string chunk(1 << 20, ' ');
        auto rawDeflate = [](const std::string& in, int flush) {
            z_stream z{};
            // Negative window bits give raw deflate without a zlib header, which the gzip frame
            // written by hand below requires.
            if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("deflateInit2");
            // One deflate call must take all the input, so the buffer is the library's bound plus
            // some room for the flush marker.
            std::string out(deflateBound(&z, uLong(in.size())) + 64, '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            z.avail_in = uInt(in.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            out.resize(out.size() - z.avail_out);
            deflateEnd(&z);
            return out;
        };
        // A full flush ends on a byte boundary and clears the history, which is what allows the
        // block to be repeated by plain appending.
        const std::string block = rawDeflate(chunk, Z_FULL_FLUSH);
        const std::string last = rawDeflate({}, Z_FINISH);
        const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()));
        uLong crc = 0;
        // The length is given because the header contains zero bytes, at which a plain literal
        // would end.
        std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
        for (int i = 0; i < kCopies; ++i) {
            out += block;
            // Extends the checksum by one more chunk from its CRC and length alone, so the
            // gigabyte never has to be run through crc32.
            crc = crc32_combine(crc, chunkCrc, z_off_t(chunk.size()));
        }
        out += last;
        const uint32_t size = uint32_t(uint64_t(kCopies) * chunk.size());
        // The gzip trailer holds the CRC and then the unpacked size, lowest byte first: 1024 times
        // 1048576 is 0x40000000, written as 00 00 00 40.
        for (uint32_t v : {uint32_t(crc), size})
            for (int b = 0; b < 4; ++b)
                out += char((v >> (8 * b)) & 0xFF);
        return out;
    }();
    return bomb;
}

} // namespace

// Html[i] is the text of Truth.Pages[i]; Answer relies on this pairing.
struct TSites::TBuilt {
    TSiteTruth Truth;
    std::vector<std::string> Html; // per page, UTF-8
};

TSites::TSites(const TDirectory& directory, int slowMs) : Dir(directory), SlowMs(slowMs) {}

// The slot must exist in firm.Sites, as it is not checked here. The same seed, firm and slot give
// the same pages, which is what keeps Truth and Answer in step.
TSites::TBuilt TSites::Build(const TFirmInfo& firm, int slot) const {
    TBuilt b;
    const TSiteInfo& site = firm.Sites[size_t(slot)];
    TRng rng = TRng::For(Dir.Options().Seed, firm.Index, 0x517E, uint64_t(slot));
    TSiteTruth& t = b.Truth;
    t.Url = site.Url;
    t.Label = site.Label;
    t.Https = site.Https;
    t.Kind = site.Kind;
    t.Encoding = site.Encoding;
    // The chances are drawn in a fixed order before any page is written. A draw added between them
    // would change the later choices of every site.
    const bool cp1251 = rng.Chance(0.4);
    t.Charset = cp1251 ? "windows-1251" : "utf-8";
    const std::string slug = DomainOf(site);
    const std::string domain = slug + ".ru";
    const std::string base = site.Url; // ends with "/"
    const std::string other = "http://partner.localhost:" + std::to_string(Dir.HttpPort()) + "/";
    const bool withCounter = rng.Chance(0.3);
    const bool withSlow = rng.Chance(0.1);
    const bool withNever = rng.Chance(0.1);
    // The director's number has its own generator, so it does not depend on how many chances are
    // drawn above.
    TRng innRng = TRng::For(Dir.Options().Seed, firm.Index, 0x1AA, uint64_t(slot));
    const std::string directorInn = MakeInn(innRng, true);

    // Records an address and returns its written form for the page, so text and record come from
    // one call. The value is the plain address a crawler should arrive at; written is what stands
    // in the HTML.
    auto email = [](TSitePage& p, const std::string& value, const std::string& written, bool findable) {
        p.Emails.push_back({value, written, findable});
        return written;
    };
    auto inn = [](TSitePage& p, const std::string& value, const std::string& written, bool findable) {
        p.Inns.push_back({value, written, findable});
        return written;
    };

    std::vector<TPageDraft> pages;
    // Home page
    {
        TPageDraft d;
        d.Page.Path = "/";
        std::string body = "<h1>" + firm.Name + "</h1>\n<nav>\n";
        // A mixture of link forms for a crawler to sort out: relative paths, fragments, other
        // schemes, odd quoting, and links inside a script and a comment. Several targets, such as
        // "/ABOUT", "/login" and "/news/2019/", have no page below and get a 404 from Answer,
        // because paths are compared exactly, case included.
        body += "<a href=\"/\">Главная</a>\n<a href=\"/about\">О компании</a>\n<a "
                "href=\"/about#team\">Команда</a>\n"
                "<a href=\"/ABOUT\">О нас</a>\n<a href=\"contacts.html\">Контакты</a>\n<a "
                "href=\"./price\">Цены</a>\n"
                "<a href=\"../archive.html\">Архив</a>\n<a href=\"#top\">Наверх</a>\n"
                "<a href=\"mailto:info@" +
                domain +
                "\">Написать нам</a>\n<a href=\"tel:+78001234567\">Позвонить</a>\n"
                "<a href=\"javascript:void(0)\">Меню</a>\n<a href=\"skype:" +
                slug +
                "?call\">Skype</a>\n"
                "<A HREF=\"/services\">Услуги</A>\n<a Href=\"/mixed-case\">Скрытая</a>\n"
                "<a href=/unquoted>Без кавычек</a>\n<a href='/single-quoted'>Партнёрам</a>\n"
                "<a href=\"/news/2019/\">Новости</a>\n<a href=\"/login\">Вход</a>\n"
                "<a href=\"/files/price.pdf\">Прайс-лист</a>\n<a href=\"/images/photo.jpg\">Фото</a>\n"
                "<a href=\"/catalog?page=2&amp;sort=name\">Каталог</a>\n<a href=\"/о-компании\">О компании "
                "(ру)</a>\n"
                "<a href=\"" +
                other + "\">Наш партнёр</a>\n<a href=\"" + base +
                "partners\">Партнёры</a>\n"
                "<script>document.write('<a href=\"/in-script\">скрипт</a>');</script>\n"
                "<!-- <a href=\"/in-comment\">старое меню</a> -->\n"
                "<a href=\"/empty-page\">Пустая</a>\n<a href=\"/gone\">Удалённая</a>\n";
        if (withSlow)
            body += "<a href=\"/slow\">Медленная</a>\n";
        if (withNever)
            body += "<a href=\"/never\">Бесконечная</a>\n";
        if (site.Bombs) {
            for (int i = 1; i <= kBombLinks; ++i)
                body += "<a href=\"/big/" + std::to_string(i) + "\">Большая</a>\n<a href=\"/bomb/" +
                        std::to_string(i) + "\">Бомба</a>\n";
        }
        // The same address is recorded twice with one value, once as written and once in capitals,
        // so the record may list a value more than once.
        body += "</nav>\n<p>Пишите: " + email(d.Page, "info@" + domain, "info@" + domain, true) + ", " +
                email(d.Page, "info@" + domain, Upper("info@" + domain), true) + "</p>\n";
        // Looks like an address but is an image name, so it is recorded as one that must not be
        // reported.
        body += "<img src=\"/images/" + email(d.Page, "logo@2x.png", "logo@2x.png", false) + "\" alt=\"\">\n";
        body += "<p>Отдел продаж: " + email(d.Page, "sales@" + domain, "sales[at]" + slug + "[dot]ru", true) +
                "</p>\n";
        body += "<p>ИНН " + inn(d.Page, firm.Inn, firm.Inn, true) + "</p>\n";
        // An address that belongs to the counter script and not to the firm, hence not findable.
        if (withCounter)
            body += "<script>new Image().src = '//counter.localhost/hit?' + escape('" +
                    email(d.Page, "feedback@liveinternet.ru", "feedback@liveinternet.ru", false) +
                    "');</script>\n";
        d.Html = Document(firm.Name, t.Charset, body);
        pages.push_back(d);
    }
    // Adds a linked page and returns a pointer into the vector. The next call may move the
    // elements, so each block must finish with its page before another is added.
    auto page = [&](const std::string& path, const std::string& title, const std::string& body) {
        TPageDraft d;
        d.Page.Path = path;
        d.Page.Linked = true;
        d.Html = body;
        pages.push_back(d);
        (void)title;
        return &pages.back();
    };
    {
        TPageDraft& d = *page("/about", "О компании", "");
        // Four numbers test the limits: the director's is valid though it touches the word before
        // it; the old one has a wrong control digit; the account number has 11 digits, neither the
        // 10 nor the 12 of a taxpayer number.
        d.Html = "<h1>О компании</h1>\n<p>Отдел кадров: " +
                 email(d.Page, "hr@" + domain, "hr AT " + slug + " DOT ru", true) + "</p>\n<p>Директор, ИНН" +
                 inn(d.Page, directorInn, directorInn, true) + "</p>\n<p>Старый ИНН " +
                 inn(d.Page, Spoiled(firm.Inn), Spoiled(firm.Inn), false) + ", счёт " +
                 inn(d.Page, firm.Inn.substr(0, 10) + "7", firm.Inn.substr(0, 10) + "7", false) + "</p>\n";
    }
    {
        TPageDraft& d = *page("/contacts.html", "Контакты", "");
        // The Cyrillic word in the office address is legible only when the page is windows-1251,
        // so cp1251 decides whether it counts. The script's variable must have the same name in
        // all three places: firm 12345 gives 1000 + 3345, so "addy4345".
        d.Html = "<h1>Контакты</h1>\n<p>Офис: " +
                 email(d.Page, "office@" + domain, "office(собака)" + domain, cp1251) +
                 "</p>\n<p>Поддержка: <span id=\"cloak\">Адрес защищён от спам-ботов</span>"
                 "<script type='text/javascript'>\n <!--\n var prefix = 'ma' + 'il' + 'to';\n"
                 " var path = 'hr' + 'ef' + '=';\n var addy" +
                 std::to_string(1000 + firm.Index % 9000) + " = 'support' + '@';\n addy" +
                 std::to_string(1000 + firm.Index % 9000) + " = addy" +
                 std::to_string(1000 + firm.Index % 9000) + " + '" + slug +
                 "' + '.' + 'ru';\n document.write(prefix);\n //-->\n </script></p>\n<p>inn" +
                 inn(d.Page, firm.Inn, firm.Inn, false) + "</p>\n";
        // This address never stands in the HTML as one piece, only as parts the script joins, so
        // it is recorded directly and the written form describes the parts.
        d.Page.Emails.push_back(
            {"support@" + domain, "script: 'support' + '@' ... '" + slug + "' + '.' + 'ru'", true});
    }
    {
        TPageDraft& d = *page("/price", "Цены", "");
        d.Html =
            "<h1>Цены</h1>\n<p>Заказы: " + email(d.Page, "zakaz@" + domain, "zakaz[sobaka]" + domain, true) +
            "</p>\n<p>Бухгалтерия: " + email(d.Page, "buh@" + domain, "buh_AT_" + slug + "_DOT_ru", true) +
            "</p>\n";
    }
    {
        TPageDraft& d = *page("/services", "Услуги", "");
        // Only the first spelling counts as findable. The capital letter in "Собака" and the
        // spaces around "[at]" put the other two outside the forms a crawler is expected to know.
        d.Html = "<h1>Услуги</h1>\n<p>Сервис: " +
                 email(d.Page, "service@" + domain, "service(at)" + slug + "(dot)ru", true) +
                 "</p>\n<p>Руководитель: " + email(d.Page, "boss@" + domain, "boss(Собака)" + domain, false) +
                 "</p>\n<p>Справки: " + email(d.Page, "help@" + domain, "help [at] " + domain, false) +
                 "</p>\n";
    }
    {
        // The home page links this page without quotes and the next one in single quotes, so their
        // addresses turn up only if the crawler reads both forms.
        TPageDraft& d = *page("/unquoted", "Команда", "");
        d.Html = "<p>Команда: " + email(d.Page, "team@" + domain, "team[dog]" + domain, true) + "</p>\n";
    }
    {
        TPageDraft& d = *page("/single-quoted", "Партнёрам", "");
        d.Html = "<p>Пресс-служба: " + email(d.Page, "pr@" + domain, "pr(a)" + domain, true) + "</p>\n";
    }
    {
        TPageDraft& d = *page("/catalog", "Каталог", "");
        // The query as it reads after decoding; the home page's link writes the ampersand as an
        // HTML entity.
        d.Page.Query = "page=2&sort=name";
        // The taxpayer number is split by spaces, so 1234567890 appears as "12 34 567890" and
        // counts as not findable although its digits are right.
        d.Html = "<p>Интернет-магазин: " + email(d.Page, "shop@shop." + domain, "shop@shop." + domain, true) +
                 "</p>\n<p>ИНН " +
                 inn(d.Page, firm.Inn,
                     firm.Inn.substr(0, 2) + " " + firm.Inn.substr(2, 2) + " " + firm.Inn.substr(4), false) +
                 "</p>\n";
    }
    {
        TPageDraft& d = *page("/о-компании", "О компании", "");
        // a crawler reads pages through windows-1251, so only such a page gives it this path intact
        d.Page.Linked = cp1251;
        d.Html = "<p>Директор: " + email(d.Page, "director@" + domain, "director@" + domain, true) + "</p>\n";
    }
    page("/partners", "", "")->Page.Status = 404;
    {
        TPageDraft& d = *page("/empty-page", "", "");
        d.Page.Empty = true;
    }
    page("/gone", "", "")->Page.Status = 404;
    // The same condition adds the link on the home page; the two must stay together, or the page
    // would be marked as linked without a link.
    if (withSlow) {
        TPageDraft& d = *page("/slow", "Медленная", "");
        d.Page.Slow = true;
        d.Html = "<p>Терпение: " + email(d.Page, "slow@" + domain, "slow@" + domain, true) + "</p>\n";
    }
    if (withNever) {
        TPageDraft& d = *page("/never", "Бесконечная", "");
        d.Page.Never = true;
        // The address follows 4000 spaces and is not expected to be found, since Answer marks the
        // reply for this page as Never.
        d.Html = "<p>" + std::string(4000, ' ') + email(d.Page, "never@" + domain, "never@" + domain, false) +
                 "</p>\n";
    }
    // Pages that exist but no crawler reaches through the home page's links
    page("/mixed-case", "", "<p>Скрыто</p>")->Page.Linked = false;
    // The home page does link both, by "Href" and by "../archive.html", yet they count as not
    // reached, whereas "/services", linked by "A HREF" in capitals, counts as reached.
    page("/archive.html", "", "<p>Архив</p>")->Page.Linked = false;

    for (size_t i = 0; i < pages.size(); ++i) {
        TPageDraft& d = pages[i];
        // The home page at index 0 is already a full document, so only the others are wrapped
        // here.
        if (i > 0 && !d.Page.Empty && d.Page.Status == 200)
            d.Html = Document(firm.Primary, t.Charset, d.Html);
        // Pages that fail or are empty still get an entry, with empty text, to keep the two lists
        // aligned.
        if (d.Page.Empty || d.Page.Status != 200)
            d.Html.clear();
        t.Pages.push_back(d.Page);
        b.Html.push_back(d.Html);
    }
    return b;
}

// A slot outside the firm's sites gives an empty record instead of reaching Build.
TSiteTruth TSites::Truth(const TFirmInfo& firm, int slot) const {
    if (slot < 0 || slot >= int(firm.Sites.size()))
        return {};
    return Build(firm, slot).Truth;
}

// The order of the checks matters: unknown host, move to HTTPS, site kind, oversized pages, then
// the page list, with 404 for whatever is left.
TSiteReply TSites::Answer(const std::string& label, const std::string& path, bool https) const {
    TSiteReply r;
    r.ContentType = "text/html; charset=utf-8";
    const auto ref = Dir.SiteByLabel(label);
    if (!ref) {
        r.Status = 404;
        r.Body = "<html><body><h1>404 Not Found</h1></body></html>";
        return r;
    }
    const TFirmInfo firm = Dir.Firm(ref->Firm);
    const TSiteInfo& site = firm.Sites[size_t(ref->Slot)];
    // Done before Build, so a request that is only sent on costs no page generation. The path is
    // kept in the new address.
    if (site.Https && !https) {
        r.Status = 301;
        r.Location = "https://" + site.Label + ".localhost:" + std::to_string(Dir.HttpsPort()) + path;
        return r;
    }
    TBuilt built = Build(firm, ref->Slot);
    const TSiteTruth& t = built.Truth;
    r.ContentType = "text/html; charset=" + t.Charset;
    std::string p = path;
    if (site.Kind == TSiteKind::Redirecting && p == "/") {
        r.Status = 302;
        r.Location = "/index.html";
        return r;
    }
    // "/index.html" is not in the page list and stands for the home page here. This has to come
    // after the redirect above, otherwise the rewritten path would be redirected again without
    // end.
    if (site.Kind == TSiteKind::Redirecting && p == "/index.html")
        p = "/";
    if (p == "/") {
        // The kind affects the home page only; other paths of the same site answer as usual.
        // Missing and Empty end here, while Slow and Hanging go on to the lookup and so still
        // carry the page's text.
        switch (site.Kind) {
        case TSiteKind::Missing:
            r.Status = 404;
            r.Body = "<html><body><h1>404 Not Found</h1></body></html>";
            return r;
        case TSiteKind::Empty:
            return r;
        case TSiteKind::Slow:
            r.DelayMs = SlowMs;
            break;
        case TSiteKind::Hanging:
            r.Never = true;
            break;
        default:
            break;
        }
    }
    // These paths are not in the page list, so they must be caught before the lookup. Any ending
    // is accepted, not just the numbers the home page links.
    if (site.Bombs && p.rfind("/big/", 0) == 0) {
        r.ContentType = "text/html; charset=utf-8";
        r.Body = BigPage();
        return r;
    }
    if (site.Bombs && p.rfind("/bomb/", 0) == 0) {
        r.ContentType = "text/html; charset=utf-8";
        r.Body = GzipBomb();
        r.Encoding = "gzip";
        // Says that the body is already gzip, unlike the pages below, where Encoding is set beside
        // a plain body.
        r.PreEncoded = true;
        return r;
    }
    for (size_t i = 0; i < t.Pages.size(); ++i) {
        const TSitePage& page = t.Pages[i];
        if (page.Path != p)
            continue;
        r.Status = page.Status;
        if (page.Status != 200) {
            r.Body = "<html><body><h1>404 Not Found</h1></body></html>";
            return r;
        }
        // Conversion happens only on the way out, so the record and the drafts stay in UTF-8
        // whatever charset the page announces.
        r.Body = t.Charset == "windows-1251" ? ToWindows1251(built.Html[i]) : built.Html[i];
        r.Encoding = t.Encoding;
        if (page.Slow)
            r.DelayMs = SlowMs;
        if (page.Never)
            r.Never = true;
        return r;
    }
    r.Status = 404;
    r.Body = "<html><body><h1>404 Not Found</h1></body></html>";
    return r;
}

// Sends the client to whatever follows the first question mark that has "http" right after it,
// which covers https as well. A target with only an ordinary query gets a 404.
TSiteReply TSites::Unwrap(const std::string& target) {
    TSiteReply r;
    const size_t q = target.find("?http");
    if (q == std::string::npos) {
        r.Status = 404;
        r.ContentType = "text/html; charset=utf-8";
        r.Body = "<html><body><h1>404 Not Found</h1></body></html>";
        return r;
    }
    r.Status = 302;
    r.Location = target.substr(q + 1);
    return r;
}

} // namespace dirsim
