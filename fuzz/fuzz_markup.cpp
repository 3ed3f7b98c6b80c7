// StripMarkup and CleanCellText against the literal loops that delete one block and search
// again from the start.
#include "uExtraction.h"
#include "uFuzzInput.h"

namespace {

QString Trimmed(QString s) {
    while (!s.isEmpty() && s.front().unicode() <= 0x20)
        s.remove(0, 1);
    while (!s.isEmpty() && s.back().unicode() <= 0x20)
        s.chop(1);
    return s;
}

QString ClosedBlocks(QString s, const QString& open, const QString& close) {
    for (;;) {
        const qsizetype o = s.indexOf(open);
        const qsizetype c = o < 0 ? -1 : s.indexOf(close, o);
        if (c < 0)
            return s;
        s = Trimmed(s.remove(o, c + close.size() - o));
    }
}

QString Tags(QString s, const QString& replacement) {
    for (qsizetype lt = s.indexOf(u'<'); lt >= 0; lt = s.indexOf(u'<')) {
        const qsizetype gt = s.indexOf(u'>', lt);
        if (gt < 0)
            return s.left(lt);
        s.replace(lt, gt - lt + 1, replacement);
    }
    return s;
}

QString ReferenceStrip(const QString& lower) {
    return Tags(ClosedBlocks(ClosedBlocks(lower, "<script", "</script>"), "<!--", "-->"), " ");
}

QString ReferenceClean(QString s) {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    const QString lower = LowerAscii(text);
    FUZZ_CHECK(StripMarkup(lower) == ReferenceStrip(lower));
    FUZZ_CHECK(CleanCellText(text) == ReferenceClean(text));
    return 0;
}
