// The single-pass block removals against the literal "delete the first one and search again
// from the start" loops they replace, on texts built to make deletions join pieces into new
// markers.
#include "uSiteTextReference.h"
#include "uTextPasses.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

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
                      reference::ClosedBlocks(text, kind.Open, kind.Close).toStdString())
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
                      reference::BlocksOrOpeners(text, kind.Open, kind.Close).toStdString())
                << text.toStdString();
        }
    }
}

TEST(TextPasses, TagsMatchTheRepeatedReplacement) {
    for (const QString& text : Texts({"<", ">", "a", " ", "<b>", "<<", ">>"}, 5000, 3)) {
        ASSERT_EQ(ReplaceTags(text, u" ").toStdString(), reference::Tags(text, " ").toStdString())
            << text.toStdString();
        ASSERT_EQ(ReplaceTags(text, u"").toStdString(), reference::Tags(text, "").toStdString())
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
