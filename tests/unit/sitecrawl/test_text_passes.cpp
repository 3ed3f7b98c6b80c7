// The single-pass block removals against the literal "delete the first one and search again
// from the start" loops they replace, on texts built to make deletions join pieces into new
// markers.
#include "common/uLib.h"
#include "sitecrawl/uTextPasses.h"
#include "uSiteTextReference.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Random texts of marker pieces, halves of markers, letter-case variants and white space.
std::vector<QString> Texts(const std::vector<QString>& pieces, int count, unsigned seed) {
    // Each caller passes its own seed, so the tests get different texts, yet the same ones on each
    // run.
    std::mt19937 rng(seed);
    // Zero pieces are allowed, so empty texts are among the inputs.
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::vector<QString> texts;
    for (int i = 0; i < count; ++i) {
        QString t;
        for (int n = length(rng); n > 0; --n)
            t += pieces[pick(rng)];
        texts.push_back(t);
    }
    return texts;
}

// "<scr" and "ipt" form a marker only once they meet: in "<scr", "<script", "</script>", "ipt" the
// deletion of the middle pair makes a new opening marker out of the two ends.
const std::vector<QString> kScriptPieces = {"<script", "</script>", "<scr",      "ipt",      ">", "</",
                                            "<",       "<SCRIPT",   "</Script>", "x",        " ", "\n",
                                            "\t",      "a<b>c",     "</scr",     "<script>", "t"};
// "<!-->" holds both markers overlapping in their two dashes, which shows whether a closing marker
// may begin inside the opening one.
const std::vector<QString> kCommentPieces = {"<!--", "-->", "<!-", "->", "-",    "<",
                                             "!",    ">",   " ",   "y",  "<!-->"};

TEST(TextPasses, ClosedBlocksMatchTheRepeatedDeletion) {
    struct TKind {
        const char* Name;
        QString Open, Close;
        // Refers to the lists above, which outlive the table. The next test holds copies instead,
        // as one of its rows spells its pieces in place.
        const std::vector<QString>& Pieces;
    };
    const TKind kinds[] = {{"script", "<script", "</script>", kScriptPieces},
                           {"comment", "<!--", "-->", kCommentPieces}};
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        for (const QString& text : Texts(kind.Pieces, 20000, 7)) {
            const std::string expected = reference::ClosedBlocks(text, kind.Open, kind.Close).toStdString();
            ASSERT_EQ(RemoveClosedBlocks(text, kind.Open, kind.Close).toStdString(), expected)
                << text.toStdString();
            // The pieces are plain ASCII, so the Latin-1 bytes lose nothing and the byte overload
            // must give the very same text.
            ASSERT_EQ(RemoveClosedBlocks(text.toLatin1(), kind.Open.toLatin1(), kind.Close.toLatin1())
                          .toStdString(),
                      expected)
                << text.toStdString();
        }
    }
}

TEST(TextPasses, BlocksOrOpenersMatchTheRepeatedDeletion) {
    struct TKind {
        const char* Name;
        QString Open, Close;
        std::vector<QString> Pieces;
    };
    // The object row has only an upper-case closing variant and no upper-case opening one, so the
    // reference decides how letter case is treated on the closing side.
    const TKind kinds[] = {
        {"script", "<script", "</script>", kScriptPieces},
        {"object",
         "<object",
         "</object>",
         {"<object", "</object>", "<obj", "ect", ">", "</OBJECT>", "<", "x", " "}},
        {"comment", "<!--", "-->", kCommentPieces},
    };
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        for (const QString& text : Texts(kind.Pieces, 20000, 11)) {
            const std::string expected =
                reference::BlocksOrOpeners(text, kind.Open, kind.Close).toStdString();
            ASSERT_EQ(RemoveBlocksOrOpeners(text, kind.Open, kind.Close).toStdString(), expected)
                << text.toStdString();
            ASSERT_EQ(RemoveBlocksOrOpeners(text.toLatin1(), kind.Open.toLatin1(), kind.Close.toLatin1())
                          .toStdString(),
                      expected)
                << text.toStdString();
        }
    }
}

TEST(TextPasses, TagsMatchTheRepeatedReplacement) {
    // An empty replacement lets the text on both sides of a tag meet, while a space keeps it
    // apart; the two are checked separately for that reason. Doubled brackets make unbalanced and
    // nested-looking tags.
    for (const QString& text : Texts({"<", ">", "a", " ", "<b>", "<<", ">>"}, 5000, 3)) {
        ASSERT_EQ(ReplaceTags(text, u" ").toStdString(), reference::Tags(text, " ").toStdString())
            << text.toStdString();
        ASSERT_EQ(ReplaceTags(text, u"").toStdString(), reference::Tags(text, "").toStdString())
            << text.toStdString();
        ASSERT_EQ(ReplaceTags(text.toLatin1(), " ").toStdString(), reference::Tags(text, " ").toStdString())
            << text.toStdString();
    }
}

TEST(TextPasses, ReplaceAllGoesLeftToRightWithoutOverlaps) {
    QString s = "aaaa-aaa";
    // Pairs are taken from the left and the output is not read again: "aaaa" gives "bb", then
    // "aaa" gives one "b" and a leftover "a".
    ReplaceAll(s, u"aa", u"b");
    EXPECT_EQ(s.toStdString(), "bb-ba");
    s = "x";
    // An empty search text must leave the string alone, although it could be said to match at
    // every position.
    ReplaceAll(s, u"", u"y");
    EXPECT_EQ(s.toStdString(), "x");
    QByteArray b = "aaaa-aaa";
    ReplaceAll(b, "aa", "b");
    EXPECT_EQ(b.toStdString(), "bb-ba");
}

// The byte search looks for the marker's first character other than a leading space.
TEST(TextPasses, ByteSearchFindsTheFirstWholeMarker) {
    struct TCase {
        const char* Text;
        const char* Marker;
        qsizetype From;
        qsizetype Found;
    };
    // In "a href b href" the first marker begins at 1, so a search from 2 skips it and finds the
    // one at 8. A marker made only of spaces must work too. An empty marker and a negative start
    // both give -1, unlike QString::indexOf, which accepts them.
    const TCase cases[] = {
        {"a href b href", " href", 0, 1},
        {"a href b href", " href", 2, 8},
        {"hrefhref", " href", 0, -1},
        {"   ", "  ", 0, 0},
        {"   ", "  ", 2, -1},
        {"ab", "abc", 0, -1},
        {"abc", "c", 3, -1},
        {"abc", "", 0, -1},
        {"abc", "a", -1, -1},
        {"x<!-<!--", "<!--", 0, 4},
    };
    for (const TCase& c : cases) {
        // One expected position serves both overloads because in ASCII text a byte and a UTF-16
        // unit count alike.
        EXPECT_EQ(FindText(QByteArrayView(c.Text), QByteArrayView(c.Marker), c.From), c.Found)
            << c.Text << " / " << c.Marker << " from " << c.From;
        EXPECT_EQ(FindText(QString::fromLatin1(c.Text), QString::fromLatin1(c.Marker), c.From), c.Found)
            << c.Text << " / " << c.Marker << " from " << c.From;
    }
}

} // namespace

namespace {

// Markers that share beginnings, one inside another and one with a non-ASCII letter: a walk that
// stops at the first branch that fails, or only tries the longest marker, misses some of them.
TEST(MarkerSet, FindsAnyMarkerAfterFoldingTheText) {
    // The third letter of "raс" is Cyrillic, so the Latin "rac" must not match it.
    const TMarkerSet markers{u"/cart/", u"/cart.", u"car", u"/checkout", u"raс", u"ab"};
    struct TCase {
        QString Text;
        bool Found;
    };
    const TCase cases[] = {
        {"", false},        {"a", false},       {"/c", false},        {"/cart", true},
        {"/ca/rt", false},  {"/chec", false},   {"x/CHECKOUT", true}, {"c a r", false},
        {"CAR", true},      {"xxab", true},     {"aab", true},        {"/cArT.", true},
        {"ra\u0421", true}, {"ra\u0441", true}, {"rac", false},       {"/chec\u212Aout", true},
        {"a\u212A", false}, {"r", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(markers.FoundInFolded(c.Text), c.Found) << c.Text.toStdString();
    EXPECT_FALSE(TMarkerSet({}).FoundInFolded(u"anything"));
}

} // namespace

namespace {

// The remembered bytes of a text are those a fresh conversion gives, after the code page
// changed and when the text is a view of a buffer that changed under it.
TEST(LegacyBytes, RememberedOnlyWhileTheyStayTrue) {
    // Cyrillic and ASCII together: the first needs a code page that has it, the second shows the
    // lowering.
    const QString page = QString::fromUtf8("Ёлка ABC");
    QByteArray bytes;
    ASSERT_TRUE(LegacyBytes(page, bytes));
    EXPECT_EQ(bytes, ToLegacy(page));
    EXPECT_EQ(LowerLegacyBytes(page), ToLegacy(LowerAscii(page)));

    // The code page is shared state, so it is set back below, or later tests in the process would
    // convert with this one. The checks in between are EXPECT, since a failing ASSERT would leave
    // before the restore.
    SetLegacyCodePage("ISO-8859-1");
    QByteArray latin;
    // Latin-1 has no Cyrillic, so the call returns false, but the bytes it fills in still equal
    // those of ToLegacy.
    EXPECT_FALSE(LegacyBytes(page, latin));
    EXPECT_EQ(latin, ToLegacy(page));
    EXPECT_EQ(LowerLegacyBytes(page), ToLegacy(LowerAscii(page)));
    SetLegacyCodePage("Windows-1251");

    QChar buffer[] = {u'A', u'b'};
    // fromRawData does not copy, so the string reads the array itself.
    const QString view = QString::fromRawData(buffer, 2);
    EXPECT_EQ(LowerLegacyBytes(view), QByteArray("ab"));
    // Changes the text while its address and length stay the same; bytes remembered by those two
    // alone would still say "ab".
    buffer[0] = u'C';
    EXPECT_EQ(LowerLegacyBytes(view), QByteArray("cb"));
    ASSERT_TRUE(LegacyBytes(view, bytes));
    EXPECT_EQ(bytes, QByteArray("Cb"));
}

} // namespace
