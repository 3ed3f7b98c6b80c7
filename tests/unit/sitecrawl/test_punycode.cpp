/*
 * Checks the Punycode decoder and label encoder, and the two address functions that work with
 * encoded host names. PunycodeDecode takes a label without its xn-- prefix and fills a list of
 * code points, while PunycodeEncodeLabel returns the label with the prefix, or unchanged when
 * nothing calls for encoding. PrepareFetchUrl turns a readable address into one that can be
 * fetched, and UnwrapSiteUrl goes the other way for a target wrapped inside a link. The expected
 * values come from the RFC samples, from round trips, from libidn2 and from tables.
 */
#include "sitecrawl/PunyCode.h"

#include <gtest/gtest.h>
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

QString FromCodePoints(const std::vector<char32_t>& points) {
    // The length is passed because the vector has no terminating zero for fromUcs4 to stop at.
    return QString::fromUcs4(points.data(), qsizetype(points.size()));
}

// The samples of RFC 3492 section 7.1 that lie in the Basic Multilingual Plane.
struct TSample {
    const char* Name;
    std::vector<char32_t> Points;
    // Holds no xn-- prefix; the encoding test adds it. ASCII characters come first, in their own
    // letter case, and the last hyphen separates them from the digits: "3B-ww4c5e180e575a65lsy2b"
    // starts with the basic characters 3 and B. The all-ASCII sample S therefore ends in one
    // hyphen more than its code points do.
    const char* Encoded;
};

const std::vector<TSample>& Samples() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for the tests that share it.
    static const std::vector<TSample> samples = {
        {"A Arabic",
         {0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648, 0x0634,
          0x0639, 0x0631, 0x0628, 0x064A, 0x061F},
         "egbpdaj6bu4bxfgehfvwxn"},
        {"B Chinese simplified",
         {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587},
         "ihqwcrb4cv8a8dqg056pqjye"},
        {"C Chinese traditional",
         {0x4ED6, 0x5011, 0x7232, 0x4EC0, 0x9EBD, 0x4E0D, 0x8AAA, 0x4E2D, 0x6587},
         "ihqwctvzc91f659drss3x8bo0yb"},
        {"D Czech",
         {0x0050, 0x0072, 0x006F, 0x010D, 0x0070, 0x0072, 0x006F, 0x0073, 0x0074, 0x011B, 0x006E,
          0x0065, 0x006D, 0x006C, 0x0075, 0x0076, 0x00ED, 0x010D, 0x0065, 0x0073, 0x006B, 0x0079},
         "Proprostnemluvesky-uyb24dma41a"},
        {"E Hebrew",
         {0x05DC, 0x05DE, 0x05D4, 0x05D4, 0x05DD, 0x05E4, 0x05E9, 0x05D5, 0x05D8, 0x05DC, 0x05D0,
          0x05DE, 0x05D3, 0x05D1, 0x05E8, 0x05D9, 0x05DD, 0x05E2, 0x05D1, 0x05E8, 0x05D9, 0x05EA},
         "4dbcagdahymbxekheh6e0a7fei0b"},
        {"F Hindi",
         {0x092F, 0x0939, 0x0932, 0x094B, 0x0917, 0x0939, 0x093F, 0x0928, 0x094D, 0x0926,
          0x0940, 0x0915, 0x094D, 0x092F, 0x094B, 0x0902, 0x0928, 0x0939, 0x0940, 0x0902,
          0x092C, 0x094B, 0x0932, 0x0938, 0x0915, 0x0924, 0x0947, 0x0939, 0x0948, 0x0902},
         "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
        {"G Japanese",
         {0x306A, 0x305C, 0x307F, 0x3093, 0x306A, 0x65E5, 0x672C, 0x8A9E, 0x3092, 0x8A71, 0x3057, 0x3066,
          0x304F, 0x308C, 0x306A, 0x3044, 0x306E, 0x304B},
         "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
        {"H Korean",
         {0xC138, 0xACC4, 0xC758, 0xBAA8, 0xB4E0, 0xC0AC, 0xB78C, 0xB4E4, 0xC774, 0xD55C, 0xAD6D, 0xC5B4,
          0xB97C, 0xC774, 0xD574, 0xD55C, 0xB2E4, 0xBA74, 0xC5BC, 0xB9C8, 0xB098, 0xC88B, 0xC744, 0xAE4C},
         "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
        {"I Russian",
         {0x043F, 0x043E, 0x0447, 0x0435, 0x043C, 0x0443, 0x0436, 0x0435, 0x043E, 0x043D,
          0x0438, 0x043D, 0x0435, 0x0433, 0x043E, 0x0432, 0x043E, 0x0440, 0x044F, 0x0442,
          0x043F, 0x043E, 0x0440, 0x0443, 0x0441, 0x0441, 0x043A, 0x0438},
         "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
        {"J Spanish",
         {0x0050, 0x006F, 0x0072, 0x0071, 0x0075, 0x00E9, 0x006E, 0x006F, 0x0070, 0x0075,
          0x0065, 0x0064, 0x0065, 0x006E, 0x0073, 0x0069, 0x006D, 0x0070, 0x006C, 0x0065,
          0x006D, 0x0065, 0x006E, 0x0074, 0x0065, 0x0068, 0x0061, 0x0062, 0x006C, 0x0061,
          0x0072, 0x0065, 0x006E, 0x0045, 0x0073, 0x0070, 0x0061, 0x00F1, 0x006F, 0x006C},
         "PorqunopuedensimplementehablarenEspaol-fmd56a"},
        {"K Vietnamese",
         {0x0054, 0x1EA1, 0x0069, 0x0073, 0x0061, 0x006F, 0x0068, 0x1ECD, 0x006B, 0x0068, 0x00F4,
          0x006E, 0x0067, 0x0074, 0x0068, 0x1EC3, 0x0063, 0x0068, 0x1EC9, 0x006E, 0x00F3, 0x0069,
          0x0074, 0x0069, 0x1EBF, 0x006E, 0x0067, 0x0056, 0x0069, 0x1EC7, 0x0074},
         "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
        {"L 3nen B gumi",
         {0x0033, 0x5E74, 0x0042, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F},
         "3B-ww4c5e180e575a65lsy2b"},
        {"M with SUPER MONKEYS",
         {0x5B89, 0x5BA4, 0x5948, 0x7F8E, 0x6075, 0x002D, 0x0077, 0x0069, 0x0074, 0x0068, 0x002D, 0x0053,
          0x0055, 0x0050, 0x0045, 0x0052, 0x002D, 0x004D, 0x004F, 0x004E, 0x004B, 0x0045, 0x0059, 0x0053},
         "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
        {"N Hello Another Way",
         {0x0048, 0x0065, 0x006C, 0x006C, 0x006F, 0x002D, 0x0041, 0x006E, 0x006F,
          0x0074, 0x0068, 0x0065, 0x0072, 0x002D, 0x0057, 0x0061, 0x0079, 0x002D,
          0x305D, 0x308C, 0x305E, 0x308C, 0x306E, 0x5834, 0x6240},
         "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
        {"O hitotsu yane",
         {0x3072, 0x3068, 0x3064, 0x5C4B, 0x6839, 0x306E, 0x4E0B, 0x0032},
         "2-u9tlzr9756bt3uc0v"},
        {"P Maji de Koi",
         {0x004D, 0x0061, 0x006A, 0x0069, 0x3067, 0x004B, 0x006F, 0x0069, 0x3059, 0x308B, 0x0035, 0x79D2,
          0x524D},
         "MajiKoi5-783gue6qz075azm5e"},
        {"Q pafii de runba",
         {0x30D1, 0x30D5, 0x30A3, 0x30FC, 0x0064, 0x0065, 0x30EB, 0x30F3, 0x30D0},
         "de-jg4avhby1noc0d"},
        {"R sono supiido de", {0x305D, 0x306E, 0x30B9, 0x30D4, 0x30FC, 0x30C9, 0x3067}, "d9juau41awczczp"},
        {"S dollar",
         {0x002D, 0x003E, 0x0020, 0x0024, 0x0031, 0x002E, 0x0030, 0x0030, 0x0020, 0x003C, 0x002D},
         "-> $1.00 <--"},
    };
    return samples;
}

TEST(Punycode, DecodesTheRfcSamples) {
    for (const TSample& sample : Samples()) {
        SCOPED_TRACE(sample.Name);
        QVector<uint> points;
        // The status has to be right before the points are worth comparing, so a failure here ends
        // the test.
        ASSERT_EQ(PunycodeDecode(QString::fromLatin1(sample.Encoded), points), TPunycodeStatus::Success);
        // The decoder delivers uint values; copying them into char32_t gives both sides the same
        // type.
        EXPECT_EQ(std::vector<char32_t>(points.begin(), points.end()), sample.Points);
        // Upper-case digits are read like lower-case ones.
        ASSERT_EQ(PunycodeDecode(QString::fromLatin1(sample.Encoded).toUpper(), points),
                  TPunycodeStatus::Success);
        // Only the count is compared, since upper-casing also changes the ASCII letters that are
        // copied as they stand. The list still held the first result, so the count also shows that
        // a second decode replaces the points and does not append to them.
        EXPECT_EQ(points.size(), qsizetype(sample.Points.size()));
    }
}

// Labels with a character above U+0402 are encoded; the others stay as they are, which keeps
// the Czech and Spanish samples (Latin letters up to U+011B only) unencoded.
TEST(Punycode, EncodesTheRfcSamplesThatHoldCharactersAboveU0402) {
    for (const TSample& sample : Samples()) {
        SCOPED_TRACE(sample.Name);
        const QString label = FromCodePoints(sample.Points);
        // The highest code point decides, not the script: Vietnamese is written in Latin letters
        // but contains U+1EA1 and is encoded, while the pure ASCII sample S is returned as it is.
        const bool encoded =
            std::any_of(sample.Points.begin(), sample.Points.end(), [](char32_t c) { return c > 0x402; });
        EXPECT_EQ(S(PunycodeEncodeLabel(label)), encoded ? std::string("xn--") + sample.Encoded : S(label));
    }
}

// The digit 9 stands for 35, high enough that more digits must follow, so "99" ends in the middle
// of an integer. In the row of twelve nines the running sum passes 32 bits at the eighth. A hyphen
// in first position has no basic characters before it, so it is read as a digit and refused.
TEST(Punycode, ReportsItsThreeErrors) {
    struct TRow {
        const char* Name;
        QString Input;
        // The largest number of code points the caller accepts; rows that do not test this pass
        // -1. The Russian sample decodes to 28 points, so 27 is too little and 28 just fits, and
        // the three basic characters of "abc-" already exceed a room of 2.
        qsizetype Room;
        TPunycodeStatus Expected;
    };
    const TRow rows[] = {
        {"not a digit", "ab!", -1, TPunycodeStatus::BadInput},
        {"basic code point above ASCII", QString::fromUtf8("é-ab"), -1, TPunycodeStatus::BadInput},
        {"delimiter only at the start is read as a digit", "-abc", -1, TPunycodeStatus::BadInput},
        {"input ends inside an integer", "99", -1, TPunycodeStatus::BadInput},
        {"integer beyond 32 bits", "999999999999", -1, TPunycodeStatus::Overflow},
        {"basic part bigger than the room", "abc-", 2, TPunycodeStatus::BigOutput},
        {"decoded part bigger than the room", "b1abfaaepdrnnbgefbadotcwatmq2g4l", 27,
         TPunycodeStatus::BigOutput},
        {"exactly the room", "b1abfaaepdrnnbgefbadotcwatmq2g4l", 28, TPunycodeStatus::Success},
        {"empty", "", -1, TPunycodeStatus::Success},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        QVector<uint> points;
        // An empty label is a success, not bad input.
        EXPECT_EQ(PunycodeDecode(row.Input, points, row.Room), row.Expected);
    }
}

// Labels that mix Latin-1 letters, Ё or Ђ with characters above U+0402 are encoded by the
// standard procedure with ASCII as the basic code points, so that decoders restore them.
TEST(Punycode, MixedLabelsComeBackFromTheDecoder) {
    for (const char* text : {"Ёлка", "ёлкаé", "caféсайт", "ЂЃ", "xÀyЖz-", "Ёё Ђђ"}) {
        SCOPED_TRACE(text);
        const QString label = QString::fromUtf8(text);
        const QString encoded = PunycodeEncodeLabel(label);
        // The prefix must be there before mid(4) cuts it off; an unencoded label would lose four
        // real characters.
        ASSERT_TRUE(encoded.startsWith("xn--"));
        QVector<uint> points;
        ASSERT_EQ(PunycodeDecode(encoded.mid(4), points), TPunycodeStatus::Success);
        // Comparing with the label's own code points shows that letter case survives, as in the
        // capital of "Ёлка". The label "xÀyЖz-" also ends in a hyphen of its own, which must not
        // be confused with the separator added after it.
        const QList<uint> expected = label.toUcs4();
        EXPECT_EQ(points, QVector<uint>(expected.begin(), expected.end()));
    }
    // Nothing above U+0402: unchanged, U+0402 itself included.
    for (const char* text : {"Ђ", "aЂb", "café", "ЁЂ", "ExAmple"}) {
        const QString label = QString::fromUtf8(text);
        // ASCII capitals are kept too: "ExAmple" is not lower-cased on the way.
        EXPECT_EQ(S(PunycodeEncodeLabel(label)), S(label)) << text;
    }
}

TEST(Punycode, LongHostileLabelsStayFast) {
    // Every integer inserts at the front and every character is distinct: quadratic for a naive
    // decoder or an encoder that passes over the label once per character.
    QString many;
    // 7919 and 0xD000 share no factor, so the first 53248 values of i give 53248 different
    // characters. They lie between U+0500 and U+D4FF, above the limit for encoding and below the
    // surrogates at U+D800, so one char16_t is one code point. The largest product, 99999 * 7919,
    // still fits in a 32-bit int.
    for (int i = 0; i < 100000; ++i)
        many += QChar(char16_t(0x0500 + (i * 7919) % 0xD000));
    const QString encoded = PunycodeEncodeLabel(many);
    QVector<uint> points;
    ASSERT_EQ(PunycodeDecode(encoded.mid(4), points), TPunycodeStatus::Success);
    EXPECT_EQ(points.size(), many.size());
    // uint and char32_t are both 32 bits wide here, so the list can be read in place without a
    // copy. Comparing the whole text also proves the order, which the count alone would not.
    EXPECT_EQ(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size()), many);
}

std::string IdnToAscii(const QString& host) {
    char* out = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. The test goes on after a failure, so out may still be null below.
    EXPECT_EQ(idn2_to_ascii_8z(host.toUtf8().constData(), &out, IDN2_NONTRANSITIONAL), IDN2_OK) << S(host);
    // libidn2 allocates the result, and it must go back through idn2_free. The returned string is
    // copied from the buffer before the owner releases it.
    const std::unique_ptr<char, decltype(&idn2_free)> owner(out, idn2_free);
    return out ? out : "";
}

std::string IdnToUnicode(const std::string& host) {
    char* out = nullptr;
    EXPECT_EQ(idn2_to_unicode_8z8z(host.c_str(), &out, 0), IDN2_OK) << host;
    // The buffer is owned and released in the same way as in IdnToAscii.
    const std::unique_ptr<char, decltype(&idn2_free)> owner(out, idn2_free);
    return out ? out : "";
}

// An independent library supplies the expected host, so an error shared by this project's encoder
// and decoder cannot cancel itself out. The hosts include hyphens, digits, the letter ё, a
// single-letter label and a name whose last label is already encoded.
TEST(Punycode, CyrillicHostsAgreeWithLibidn2) {
    const char* hosts[] = {"пример.рф",   "москва.рф",          "президент.рф",       "ёлки-палки.рф",
                           "сайт123.рус", "test-сайт.xn--p1ai", "шоколадница.рф",     "яндекс.ру",
                           "а.бв",        "объявления.москва",  "щёткин-и-сыновья.рф"};
    for (const char* text : hosts) {
        SCOPED_TRACE(text);
        const QString host = QString::fromUtf8(text);
        const std::string ascii = IdnToAscii(host);
        EXPECT_EQ(S(PrepareFetchUrl("http://" + host)), "http://" + ascii);
        // With a slash the host ends at the path instead of at the end of the text, and the
        // encoded host must be the same.
        EXPECT_EQ(S(PrepareFetchUrl("https://" + host + "/")), "https://" + ascii + "/");
        // The encoded host is placed behind a link because UnwrapSiteUrl leaves a plain address
        // alone, even one in Punycode.
        EXPECT_EQ(S(UnwrapSiteUrl("http://link.example/go?http://" + QString::fromStdString(ascii))),
                  "http://" + IdnToUnicode(ascii));
    }
}

// The target begins at "?http", matched in lower case only, and an address without it is returned
// as it came. Labels are divided at dots alone, so in "xn--p1ai/about" the path belongs to the
// label, the slash is no Punycode digit and the label stays encoded. A label that cannot be
// decoded is kept and does not spoil its neighbours. The xn-- prefix, unlike the wrapper, is
// recognised in capitals too.
TEST(UnwrapSiteUrl, ShowsTheWrappedTargetReadably) {
    struct TRow {
        const char* Name;
        QString Address;
        QString Expected;
    };
    const TRow rows[] = {
        {"plain address, even in Punycode", "http://xn--e1afmkfd.xn--p1ai", "http://xn--e1afmkfd.xn--p1ai"},
        {"wrapped", "http://link.example/1/abc?http://xn--e1afmkfd.xn--p1ai", "http://пример.рф"},
        {"a path glued to the last label keeps it encoded",
         "http://l.example/x?http://xn--e1afmkfd.xn--p1ai/about", "http://пример.xn--p1ai/about"},
        {"other scheme, path labels left alone", "http://l.example/x?https://xn--80aswg.ru/a-b",
         "https://сайт.ru/a-b"},
        {"everything from a double quote on goes",
         "http://l.example/x?http://xn--80aswg.ru\" target=\"_blank", "http://сайт.ru"},
        {"upper-case prefix and digits", "http://l.example/x?http://XN--E1AFMKFD.ru", "http://пример.ru"},
        {"a bare prefix and short labels stay", "http://l.example/x?http://xn--.xn.a.xn--",
         "http://xn--.xn.a.xn--"},
        {"invalid Punycode stays", "http://l.example/x?http://xn--a!b.ru", "http://xn--a!b.ru"},
        {"characters outside the code page become question marks", "http://l.example/x?http://ü.ru",
         "http://?.ru"},
        {"no scheme separator keeps two characters", "http://l.example/x?httpxn--e1afmkfd",
         "httpxn--e1afmkfd"},
        {"case-sensitive wrapper test", "http://l.example/x?HTTP://xn--e1afmkfd.ru",
         "http://l.example/x?HTTP://xn--e1afmkfd.ru"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(S(UnwrapSiteUrl(row.Address)), S(row.Expected));
    }
}

// Host and tail follow different rules: host labels become Punycode, while characters from U+00C0
// on in the tail become percent-encoded UTF-8, so п (U+043F) gives %D0%BF. A character outside the
// BMP is two units in a QString and must be joined before encoding, or it would not give the four
// bytes F0 9F 98 80. In the host, white space separates labels like a dot, and a run of it with a
// dot counts once, while two bare dots keep the empty label between them.
TEST(PrepareFetchUrl, EncodesHostLabelsAndTheTail) {
    struct TRow {
        const char* Name;
        QString Address;
        QString Expected;
    };
    const TRow rows[] = {
        {"ASCII stays", "https://www.Example.com/path/a.php?q=1&b=2#top",
         "https://www.Example.com/path/a.php?q=1&b=2#top"},
        {"Cyrillic path is UTF-8 with upper-case digits", "http://пример.рф/путь?q=я",
         "http://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C?q=%D1%8F"},
        {"Latin-1 up to U+00BF stays, from U+00C0 on it is encoded", "http://a.ru/©®¿À",
         "http://a.ru/©®¿%C3%80"},
        {"a character outside the BMP", QString::fromUtf8("http://a.ru/\U0001F600"),
         "http://a.ru/%F0%9F%98%80"},
        {"a comment after the host becomes further labels", "http://пример.рф  сайт",
         "http://xn--e1afmkfd.xn--p1ai.xn--80aswg"},
        {"runs of white space merge with a neighbouring dot", "http://a . b\t\n.c/", "http://a.b.c/"},
        {"a leading run is skipped, a trailing one ends the host", "http:// \ta.b  /x", "http://a.b/x"},
        {"empty labels stay", "http://a..b./", "http://a..b./"},
        {"a trailing dot gives an empty label, not after white space", "http://a.b. ", "http://a.b"},
        {"no scheme", "пример.рф/x", "xn--e1afmkfd.xn--p1ai/x"},
        {"the path starts at the first slash from position 9", "ab/пример.рф/к",
         "xn--ab/-tddoytid.xn--p1ai/%D0%BA"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(S(PrepareFetchUrl(row.Address)), S(row.Expected));
    }
    // Letter case is not folded: the same host in capitals is another fetchable address.
    EXPECT_NE(S(PrepareFetchUrl("http://ПРИМЕР.рф")), S(PrepareFetchUrl("http://пример.рф")));
}

} // namespace
