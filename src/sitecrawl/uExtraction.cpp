#include "uExtraction.h"

#include "uTextPasses.h"

#include <array>

namespace {

struct TReplacement {
    QStringView From;
    QStringView To;
};

// Order matters: "&amp;lt;" must become "&lt;" first and then "<", so that escaped tags
// are removed like real ones below.
const std::array<TReplacement, 20> kCellReplacements = {{
    {u"&nbsp;", u" "},  {u"&bull;", u"-"},  {u"&amp;", u"&"},    {u"&times;", u"x"},  {u"&quot;", u"\""},
    {u"&mdash;", u"-"}, {u"&ndash;", u"-"}, {u"&laquo;", u"\""}, {u"&raquo;", u"\""}, {u"&lt;", u"<"},
    {u"&gt;", u">"},    {u"<br>", u" "},    {u"<strong>", u""},  {u"</strong>", u""}, {u"&#039;", u"'"},
    {u"<li>", u" "},    {u"</li>", u" "},   {u"&#149;", u"*"},   {u";", u","}, // the result tables' separator
                                                                               // never reaches a cell
    {u"\u2012", u"-"},
}};

} // namespace

bool IsValidInn(const QString& candidate) {
    static constexpr int kWeights10[] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    static constexpr int kWeights11[] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    static constexpr int kWeights12[] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    const qsizetype len = candidate.size();
    if (len != 10 && len != 12)
        return false;
    int digits[12] = {};
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t c = candidate[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        digits[i] = c - u'0';
    }
    const auto control = [&digits](const int* weights, int count) {
        int sum = 0;
        for (int i = 0; i < count; ++i)
            sum += digits[i] * weights[i];
        return sum % 11 % 10;
    };
    if (len == 10)
        return control(kWeights10, 9) == digits[9];
    return control(kWeights11, 10) == digits[10] && control(kWeights12, 11) == digits[11];
}

QString CleanCellText(const QString& text) {
    QString s = text;
    for (const TReplacement& r : kCellReplacements)
        ReplaceAll(s, r.From, r.To);
    s = RemoveClosedBlocks(s, u"<script", u"</script>");
    s = RemoveClosedBlocks(s, u"<!--", u"-->");
    return ReplaceTags(s, u"");
}
