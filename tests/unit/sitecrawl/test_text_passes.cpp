// The single-pass block removals against the literal "delete the first one and search again
// from the start" loops they replace, on texts built to make deletions join pieces into new
// markers.
#include "uLib.h"
#include "uTextPasses.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

QString ReferenceTrim(QString s) {
    while (!s.isEmpty() && s.front().unicode() <= 0x20)
        s.remove(0, 1);
    while (!s.isEmpty() && s.back().unicode() <= 0x20)
        s.chop(1);
    return s;
}

QString ReferenceClosedBlocks(QString s, const QString& open, const QString& close) {
    for (;;) {
        const qsizetype o = s.indexOf(open);
        if (o < 0)
            return s;
        const qsizetype c = s.indexOf(close, o);
        if (c < 0)
            return s;
        s.remove(o, c + close.size() - o);
        s = ReferenceTrim(s);
    }
}

QString ReferenceTags(QString s, const QString& replacement) {
    for (;;) {
        const qsizetype lt = s.indexOf(u'<');
        if (lt < 0)
            return s;
        const qsizetype gt = s.indexOf(u'>', lt);
        if (gt < 0)
            return s.left(lt);
        s.replace(lt, gt - lt + 1, replacement);
    }
}

QString ReferenceBlocksOrOpeners(QString s, const QString& open, const QString& close) {
    for (;;) {
        const qsizetype o = LowerAscii(s).indexOf(open);
        if (o < 0)
            return s;
        const qsizetype c = LowerAscii(s).indexOf(close);
        if (c > o)
            s.remove(o, c + close.size() - o);
        else
            s.remove(o, open.size());
    }
}

// Random texts of marker pieces, halves of markers, letter-case variants and white space.
std::vector<QString> Texts(const std::vector<QString>& pieces, int count, unsigned seed) {
    std::mt19937 rng(seed);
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

const std::vector<QString> kScriptPieces = {"<script", "</script>", "<scr",      "ipt",      ">", "</",
                                            "<",       "<SCRIPT",   "</Script>", "x",        " ", "\n",
                                            "\t",      "a<b>c",     "</scr",     "<script>", "t"};
const std::vector<QString> kCommentPieces = {"<!--", "-->", "<!-", "->", "-",    "<",
                                             "!",    ">",   " ",   "y",  "<!-->"};

TEST(TextPasses, ClosedBlocksMatchTheRepeatedDeletion) {
    struct TKind {
        const char* Name;
        QString Open, Close;
        const std::vector<QString>& Pieces;
    };
    const TKind kinds[] = {{"script", "<script", "</script>", kScriptPieces},
                           {"comment", "<!--", "-->", kCommentPieces}};
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        for (const QString& text : Texts(kind.Pieces, 20000, 7)) {
            ASSERT_EQ(RemoveClosedBlocks(text, kind.Open, kind.Close).toStdString(),
                      ReferenceClosedBlocks(text, kind.Open, kind.Close).toStdString())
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
            ASSERT_EQ(RemoveBlocksOrOpeners(text, kind.Open, kind.Close).toStdString(),
                      ReferenceBlocksOrOpeners(text, kind.Open, kind.Close).toStdString())
                << text.toStdString();
        }
    }
}

TEST(TextPasses, TagsMatchTheRepeatedReplacement) {
    for (const QString& text : Texts({"<", ">", "a", " ", "<b>", "<<", ">>"}, 5000, 3)) {
        ASSERT_EQ(ReplaceTags(text, u" ").toStdString(), ReferenceTags(text, " ").toStdString())
            << text.toStdString();
        ASSERT_EQ(ReplaceTags(text, u"").toStdString(), ReferenceTags(text, "").toStdString())
            << text.toStdString();
    }
}

TEST(TextPasses, ReplaceAllGoesLeftToRightWithoutOverlaps) {
    QString s = "aaaa-aaa";
    ReplaceAll(s, u"aa", u"b");
    EXPECT_EQ(s.toStdString(), "bb-ba");
    s = "x";
    ReplaceAll(s, u"", u"y");
    EXPECT_EQ(s.toStdString(), "x");
}

} // namespace
