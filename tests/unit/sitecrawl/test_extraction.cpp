#include "common/uLib.h"
#include "service/uSettings.h"
#include "sitecrawl/uExtraction.h"
#include "uSiteTextReference.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Comparing std::string values lets a failed check print readable UTF-8 text.
std::string S(const QString& s) {
    return s.toStdString();
}

// Dropped by the scans below, whatever its letter case and also when it is the tail of a longer
// address.
const QString kExcluded = QStringLiteral("counter@stats.example.org");

QString EmailsOf(const QString& page, TScanVariant variant = TScanVariant::HomePage) {
    return ScanEmails(DeobfuscateEmails(page), variant, kExcluded);
}

// The variant has no default here because the two page kinds may give different lists for the same
// page.
QString InnsOf(const QString& page, TScanVariant variant) {
    return ScanInn(DeobfuscateEmails(page), variant);
}

// Valid INN numbers: a legal entity's, an individual's, and an individual's whose first ten
// digits are the legal entity's number.
const QString kInn10 = QStringLiteral("7707083893");
const QString kInn12 = QStringLiteral("500100732259");
// Its first ten digits equal kInn10, so a duplicate test that merely searched the result text for
// the number would lose a later kInn10.
const QString kInn12Holding10 = QStringLiteral("770708389324");

// A bracketed word is replaced together with its brackets but without the spaces around it, so
// "info [at] firm" becomes "info @ firm" and still holds no address. The spaced form AT swallows
// its spaces and must be in capitals, which leaves the English word "at" alone. A numeric
// reference needs its semicolon and a non-zero ASCII value. Text produced by decoding is not
// decoded again: in "&#38;#64;" the first reference becomes an ampersand, and the resulting
// "&#64;" stays.
TEST(Deobfuscation, RewritesSpelledOutAddresses) {
    struct TRow {
        const char* Name;
        QString Text;
        QString Expected;
    };
    const TRow rows[] = {
        {"brackets without spaces", "info[at]firm[dot]ru", "info@firm.ru"},
        {"brackets with spaces keep them", "info [at] firm [dot] ru", "info @ firm . ru"},
        {"upper-case AT between spaces", "sales AT firm DOT ru", "sales@firm.ru"},
        {"lower-case at in prose stays", "meet us at the office", "meet us at the office"},
        {"parenthesised dog word", "info(собака)firm.ru", "info@firm.ru"},
        {"capitalised dog word inside parentheses", "info(Собака)firm.ru", "info(@)firm.ru"},
        {"diminutive in brackets", "info[собачка]firm.ru", "info@firm.ru"},
        {"dot word with trailing space", "firmТочка ru", "firm.ru"},
        {"underscored forms", "a_AT_b_DOT_ru a_ET_b", "a@b.ru a@b"},
        {"shift-2 and (a)", "x(Shift+2)y z(a)w", "x@y z@w"},
        {"brackets are rewritten before the spaced form", "x [AT] y", "x @ y"},
        {"decimal and hexadecimal references of ASCII", "info&#64;firm&#x2E;ru &#X40;", "info@firm.ru @"},
        {"leading zeros", "&#0064;", "@"},
        {"non-ASCII reference stays", "&#1057;&#x410;", "&#1057;&#x410;"},
        {"reference without semicolon stays", "info&#64firm", "info&#64firm"},
        {"empty and zero references stay", "&#; &#x; &#0; &#x0;", "&#; &#x; &#0; &#x0;"},
        {"huge reference stays", "&#99999999999999999999999;", "&#99999999999999999999999;"},
        {"one pass only", "&#38;#64;", "&#64;"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(S(DeobfuscateEmails(row.Text)), S(row.Expected));
    }
}

TEST(Deobfuscation, PutsTheCloakedAddressOnALineOfItsOwn) {
    // The address is spread over two assignments to one variable: the first yields boss and the at
    // sign, the second appends firm, the dot and ru. The prefix and path variables are decoys that
    // must not end up in the address.
    const QString script = "<p>Mail us:</p><script type='text/javascript'>\n"
                           " <!--\n var prefix = 'ma' + 'il' + 'to';\n"
                           " var path = 'hr' + 'ef' + '=';\n"
                           " var addy57461 = 'boss' + '&#64;';\n"
                           " addy57461 = addy57461 + 'firm' + '&#46;' + 'ru';\n"
                           " document.write(addy57461);\n //-->\n</script>";
    QString decoded = script;
    // The script itself is kept after the assembled address, with its two character references
    // decoded like those of other text.
    decoded.replace("&#64;", "@").replace("&#46;", ".");
    EXPECT_EQ(S(DeobfuscateEmails(script)), S("boss@firm.ru\r\n" + decoded));
    // The pieces left in the script are separated by quotes and plus signs, so they add no second
    // address.
    EXPECT_EQ(S(EmailsOf(script)), "boss@firm.ru");

    // A broken script is harmless: no crash, and the text itself follows whatever was assembled.
    for (const QString& broken : {QString("\n var addy1"), QString("\n var addy1 = 'x"),
                                  QString("\n var addy1 = 'x';"), QString("\n var addy1 = 'x'; y + 'z")}) {
        SCOPED_TRACE(S(broken));
        // Only the tail is compared, which leaves open what was assembled in front of it. The
        // broken texts hold no character references, so they must come back unchanged.
        EXPECT_TRUE(DeobfuscateEmails(broken).endsWith("\r\n" + broken));
    }
}

TEST(Deobfuscation, CutsTheTextAtAMillionCharacters) {
    const QString page = QString(999990, u'x') + " a@bc.ru " + "late@firm.ru";
    const QString result = DeobfuscateEmails(page);
    EXPECT_EQ(result.size(), 1000000);
    // ScanEmails is called directly because the text has already been rewritten.
    EXPECT_EQ(S(ScanEmails(result, TScanVariant::HomePage, kExcluded)), "a@bc.ru");
}

TEST(EmailScan, TakesAddressesOnceInOrderOfAppearance) {
    struct TRow {
        const char* Name;
        QString Page;
        QString Expected;
    };
    const TRow rows[] = {
        {"order of first appearance", "b@firm.ru, a@firm.ru, b@firm.ru", "b@firm.ru,a@firm.ru"},
        {"letter case does not make a new address", "Info@Firm.RU and info@firm.ru", "info@firm.ru"},
        {"the tail of an earlier address is an address of its own", "shop-info@firm.ru info@firm.ru",
         "shop-info@firm.ru,info@firm.ru"},
        {"an earlier short one does not hide a longer one", "info@firm.ru xinfo@firm.ru",
         "info@firm.ru,xinfo@firm.ru"},
        {"part of an earlier domain", "a@mail.firm.ru a@mail.fi", "a@mail.firm.ru,a@mail.fi"},
        {"image names are dropped", "logo@2x.png icon@3x.jpg real@firm.ru", "real@firm.ru"},
        {"retina image and style file names are dropped",
         "logo@2x.webp icon@2x.svg base-stack@2x.css bg@3x.gif app@2x.js real@firm.ru", "real@firm.ru"},
        {"a last label run into Latin text is dropped", "info@firm.ruphone 8-800 sales@firm.ru",
         "sales@firm.ru"},
        {"ajax loader", "ajax-loader@img.gif AJAX-Loader2@x.ru", ""},
        {"excluded address, in any case and inside a longer one",
         "Counter@Stats.Example.org mycounter@stats.example.org", ""},
        {"Cyrillic text around an address", "Почта:info@firm.ru, тел.", "info@firm.ru"},
        {"whole top-level domains",
         "a@b.c info@firm.online sales@shop.moscow a@b.museum a@b.travelersinsurance",
         "info@firm.online,sales@shop.moscow,a@b.museum,a@b.travelersinsurance"},
        {"a label longer than any top-level domain", "a@b.abcdefghijklmnopqrstuvwxyz", ""},
        {"Cyrillic domains in Punycode", "info@xn--80aswg.xn--p1ai, shop@xn--e1afmkfd.ru, a@b.xn--p1ai-x",
         "info@xn--80aswg.xn--p1ai,shop@xn--e1afmkfd.ru"},
        {"nothing", "no addresses here", ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(S(EmailsOf(row.Page)), S(row.Expected));
        // These pages hold no markup, and both variants must return the same list for them.
        EXPECT_EQ(S(EmailsOf(row.Page, TScanVariant::LinkedPage)), S(row.Expected));
    }
}

TEST(EmailScan, ExcludesOnlyTheConfiguredAddress) {
    const QString page = "feedback@liveinternet.ru info@firm.ru";
    // The default settings already name the first address as the excluded one.
    EXPECT_EQ(S(ScanEmails(page, TScanVariant::HomePage, TAppSettings().ExcludedEmail)), "info@firm.ru");
    // With no excluded address nothing may be dropped, although an empty text counts as contained
    // in any address.
    EXPECT_EQ(S(ScanEmails(page, TScanVariant::HomePage, QString())),
              "feedback@liveinternet.ru,info@firm.ru");
}

// The chain has 60 dots, well past the roughly 33 at which the engine's recursion limit is
// reached. The scan then ends without an exception: what was found before the chain is returned,
// and the valid address after it is not looked for.
TEST(EmailScan, EndsQuietlyAtTheRecursionLimit) {
    QString chain;
    for (int i = 0; i < 60; ++i)
        chain += "a.";
    EXPECT_EQ(S(EmailsOf("first@firm.ru " + chain + " second@firm.ru")), "first@firm.ru");
}

TEST(EmailScan, StopBetweenMatchesAbandonsTheList) {
    int checks = 0;
    // The check answers yes on its second call, when a third address is still waiting in the text.
    const TStopCheck stopAtSecond = [&checks] { return ++checks == 2; };
    for (const TScanVariant variant : {TScanVariant::HomePage, TScanVariant::LinkedPage}) {
        checks = 0;
        // A stop throws instead of returning the addresses found so far, so a caller cannot
        // mistake a partial list for a full one.
        EXPECT_THROW(ScanEmails("a@firm.ru b@firm.ru c@firm.ru", variant, kExcluded, stopAtSecond),
                     TScanStopped);
        // Exactly two calls: after a yes the check is not asked again.
        EXPECT_EQ(checks, 2);
    }
    checks = 0;
    EXPECT_EQ(S(ScanEmails("a@firm.ru b@firm.ru", TScanVariant::HomePage, kExcluded,
                           [&checks] {
                               ++checks;
                               return false;
                           })),
              "a@firm.ru,b@firm.ru");
    // Two addresses, two calls: the check runs once for each address found, the last one included.
    EXPECT_EQ(checks, 2);
}

// A number must stand alone as a word, so the ten valid digits at the start of an eleven-digit run
// do not count. Word characters here are ASCII ones: a Latin letter or an underscore in front
// blocks the match, while a Cyrillic letter does not, which lets "ИНН7707083893" through.
TEST(InnScan, TakesWholeNumbersWithRightControlDigits) {
    struct TRow {
        const char* Name;
        QString Page;
        QString Expected;
    };
    const TRow rows[] = {
        {"ten and twelve digits", "ИНН " + kInn10 + ", ИНН " + kInn12, kInn10 + "," + kInn12},
        {"wrong control digit", "7707083894 500100732258 500100732269", ""},
        {"eleven and thirteen digits never match", "77070838931 " + kInn12 + "1", ""},
        {"spaces or hyphens inside", "7707 083 893 7707-083-893", ""},
        {"glued to a Cyrillic word", "ИНН" + kInn10, kInn10},
        {"glued to a Latin letter or underscore", "inn" + kInn10 + " _" + kInn12, ""},
        {"repeated", kInn10 + " " + kInn10, kInn10},
        {"the start of an earlier twelve-digit number is a number of its own", kInn12Holding10 + " " + kInn10,
         kInn12Holding10 + "," + kInn10},
    };
    // One row relies on this number being valid. Without the check, a wrong constant would look
    // like a fault in the handling of duplicates.
    ASSERT_TRUE(IsValidInn(kInn12Holding10));
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(S(InnsOf(row.Page, TScanVariant::HomePage)), S(row.Expected));
        EXPECT_EQ(S(InnsOf(row.Page, TScanVariant::LinkedPage)), S(row.Expected));
    }
}

// The home page loses its tags, scripts and comments before the search; the linked page is
// searched as it stands and so also yields numbers from attributes and scripts. A number cut in
// two by a tag is found by neither, since the raw text has the tag between the digits and the
// stripped text a space.
TEST(InnScan, HomePageLooksOnlyAtTextOutsideMarkup) {
    struct TRow {
        const char* Name;
        QString Page;
        QString Home;
        QString Linked;
    };
    const TRow rows[] = {
        {"inside a tag", "<div data-inn=\"" + kInn10 + "\">x</div>", "", kInn10},
        {"inside a script", "<script>var inn = " + kInn10 + ";</script>", "", kInn10},
        {"inside a comment", "<!-- " + kInn10 + " -->", "", kInn10},
        {"between tags", "ИНН:<b>" + kInn10 + "</b>", kInn10, kInn10},
        // A tag becomes a space, so digits split by one are no longer one number.
        {"split by a tag", "77070<br>83893", "", ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(S(InnsOf(row.Page, TScanVariant::HomePage)), S(row.Home));
        EXPECT_EQ(S(InnsOf(row.Page, TScanVariant::LinkedPage)), S(row.Linked));
    }
}

// The check always says stop, yet the home page scan returns its full list. Code that must be able
// to interrupt the work cannot count on this callback for home pages.
TEST(InnScan, OnlyTheLinkedPageChecksForAStop) {
    const QString page = kInn10 + " " + kInn12;
    const TStopCheck stop = [] { return true; };
    EXPECT_EQ(S(ScanInn(page, TScanVariant::HomePage, stop)), S(kInn10 + "," + kInn12));
    EXPECT_THROW(ScanInn(page, TScanVariant::LinkedPage, stop), TScanStopped);
}

// The last digit of a ten-digit number follows from a weighted sum: for 7707083893 the weights 2,
// 4, 10, 3, 5, 9, 4, 6, 8 give 267, and 267 mod 11 is 3. Ten zeros sum to 0 and therefore pass. A
// twelve-digit number has two control digits, so one row spoils the last digit (…258) and another
// the one before it (…249). The candidate is not trimmed, hence the row with a trailing space.
TEST(InnCheck, AcceptsOnlyTenOrTwelveDigitsWithTheirControlDigits) {
    struct TRow {
        QString Candidate;
        bool Valid;
    };
    const TRow rows[] = {
        {kInn10, true},
        {kInn12, true},
        {"7707083894", false},
        {"500100732258", false},
        {"500100732249", false},
        {"0000000000", true},
        {"770708389", false},
        {"77070838931", false},
        {"", false},
        {"77070838a3", false},
        {"7707083893 ", false},
        {"+707083893", false},
        // Arabic-Indic digits are digits to Unicode, not to the tax service.
        {QString::fromUtf8("٧٧٠٧٠٨٣٨٩٣"), false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(S(row.Candidate));
        EXPECT_EQ(IsValidInn(row.Candidate), row.Valid);
    }
}

// Scripts and comments go first and leave nothing behind, then each remaining tag becomes a space.
// Removal starts over on its own result: taking the inner pair out of
// "<scr<script></script>ipt>x</script>y" forms a new script block, which goes too and leaves "y".
// An opening bracket that is never closed takes the rest of the text with it. The ends are trimmed
// only if a block was removed.
TEST(StripMarkup, RemovesScriptsCommentsAndTags) {
    struct TRow {
        const char* Name;
        QString Text;
        QString Expected;
    };
    const TRow rows[] = {
        {"tags become one space each", "a<b>c</b>d", "a c d"},
        {"no block removed: nothing trimmed", "  a<br>b  ", "  a b  "},
        {"a removed block trims the text", "  <script>x</script> a  ", "a"},
        {"unclosed script ends the step; its tag still goes", "a<script>x", "a x"},
        {"comment, and a comment that closes itself", "a<!-- b -->c<!-->d", "acd"},
        {"unclosed comment falls to the tag rule", "a <!-- b", "a "},
        {"a removal that forms a new block", "<scr<script></script>ipt>x</script>y", "y"},
        {"unclosed tag", "a<b c", "a"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(S(StripMarkup(row.Text)), S(row.Expected));
    }
}

// Entities are decoded before tags are removed, so an escaped tag disappears like a real one.
// Decoding the ampersand comes before decoding the brackets: "&amp;lt;b&amp;gt;" turns into
// "&lt;b&gt;", then into a tag, and is gone. Semicolons become commas because the semicolon is the
// separator. Unlike StripMarkup, a tag such as span leaves no space. In the figure dash row the
// escape takes four digits, so the text is 9, the dash and 18.
TEST(CleanCellText, DecodesEntitiesAndRemovesMarkup) {
    struct TRow {
        const char* Name;
        QString Text;
        QString Expected;
    };
    const TRow rows[] = {
        {"entities",
         "&quot;Рога &amp; копыта&quot;&nbsp;&laquo;1&times;2&raquo; &mdash;&ndash;&bull;&#039;&#149;",
         "\"Рога & копыта\" \"1x2\" ---'*"},
        {"line and list tags", "a<br>b<li>c</li><strong>d</strong>", "a b c d"},
        {"separator never survives", "Mon;Tue;", "Mon,Tue,"},
        {"figure dash", QString::fromUtf8("9\u201218"), "9-18"},
        {"text escaped as a tag goes like a tag", "x &lt;b&gt; y", "x  y"},
        {"a lone escaped bracket takes the rest", "a &lt; b", "a "},
        {"double-escaped bracket", "a&amp;lt;b&amp;gt;c", "ac"},
        {"script and comment blocks, then trimmed", " <script>s</script> a <!-- c --> ", "a"},
        {"other tags leave nothing", "a<span class=x>b</span>", "ab"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(S(CleanCellText(row.Text)), S(row.Expected));
    }
}

TEST(EmailScan, FindsWhatTheEngineFindsFromEveryPosition) {
    // chain40 holds 40 dots and chain60 adds the first 60 characters again, which is 20 more; both
    // lie beyond the recursion limit, while the cuts to 27 and 36 characters have 9 and 12 dots.
    QString chain40, chain60;
    for (int i = 0; i < 40; ++i)
        chain40 += "ab.";
    chain60 = chain40 + chain40.left(60);
    // Short pieces that join into addresses and near misses: "info", "@firm" and ".ru" make an
    // address, and ".png" in place of ".ru" makes an image name.
    const std::vector<QString> common = {"a",
                                         "b",
                                         "z",
                                         "1",
                                         "-",
                                         "_",
                                         ".",
                                         "@",
                                         " ",
                                         "@@",
                                         "..",
                                         "A",
                                         "info",
                                         "@firm",
                                         ".ru",
                                         ".info",
                                         ".png",
                                         ".online",
                                         ".xn--p1ai",
                                         "xn--e1afmkfd",
                                         ".webp",
                                         "x@y.ru",
                                         "ajax-loader",
                                         "mail@site.org",
                                         "a.b.c",
                                         "Ж",
                                         "counter@stats.example.org"};
    // Long runs, and local parts around the engine's limits: about 2500 characters after a dot
    // for the match limit, about 33 dots for the recursion limit.
    const std::vector<QString> rare = {QString(3000, u'a'),
                                       QString(1500, u'b') + "@" + QString(1500, u'c') + ".ru",
                                       "a." + QString(2600, u'b'),
                                       "a." + QString(2400, u'b') + "@x.ru",
                                       "x." + QString(190, u'c'),
                                       chain40,
                                       chain60,
                                       chain40.left(27),
                                       chain40.left(36),
                                       "@" + chain40 + "ru"};
    // The fixed seed repeats the same number sequence on each run, so a failure comes back when
    // the test is run again.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> length(1, 30);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < 3000; ++i) {
        QString text;
        for (int n = length(rng); n > 0; --n) {
            // Three draws in a hundred take a rare piece, so even a text of 30 pieces holds about
            // one and the costly long runs stay few.
            const auto& pool = percent(rng) < 3 ? rare : common;
            // The upper bound of the distribution is inclusive, hence size minus one; it is built
            // anew because the two pools differ in size.
            text += pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
        }
        // The flag true asks the reference for e-mail addresses, false for INN numbers. The
        // assertion ends the test at the first difference and prints the text that caused it.
        ASSERT_EQ(S(ScanEmails(text, TScanVariant::LinkedPage, kExcluded)),
                  S(reference::Scan(text, true, kExcluded)))
            << S(text);
    }
}

TEST(InnScan, FindsWhatTheEngineFinds) {
    // Single digits and "7707" next to a valid number make it too long, while letters, the
    // underscore and the hyphen try the word borders.
    const std::vector<QString> pieces = {kInn10, kInn12, kInn12Holding10, "1", "0", " ", "a", "_",
                                         "-",    "Ж",    "7707"};
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> length(1, 20);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    for (int i = 0; i < 3000; ++i) {
        QString text;
        for (int n = length(rng); n > 0; --n)
            text += pieces[pick(rng)];
        // The linked page variant is compared because it searches the text as it stands, without
        // stripping markup first.
        ASSERT_EQ(S(ScanInn(text, TScanVariant::LinkedPage)), S(reference::Scan(text, false))) << S(text);
    }
}

} // namespace
