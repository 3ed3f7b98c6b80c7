// DeobfuscateEmails with both scans in both variants, against the engine's own search from
// every position with a plain substring test on the joined list.
#include "uExtraction.h"
#include "uFuzzInput.h"

#include <pcre.h>

namespace {

QString ReferenceScan(const QString& deobfuscated, bool emails, const QString& excluded) {
    static pcre* const emailRe = [] {
        const char* error = nullptr;
        int offset = 0;
        return pcre_compile("[_a-z0-9-]+(\\.[_a-z0-9-]+)*@[a-z0-9-]+(\\.[a-z0-9-]+)*(\\.[a-z]{2,4})", 0,
                            &error, &offset, nullptr);
    }();
    static pcre* const innRe = [] {
        const char* error = nullptr;
        int offset = 0;
        return pcre_compile("\\b(\\d{10}|\\d{12})\\b", 0, &error, &offset, nullptr);
    }();
    pcre_extra extra{};
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = 10000;
    extra.match_limit_recursion = 100;
    const QByteArray subject = ToLegacy(LowerAscii(deobfuscated));
    QString list;
    int start = 0;
    int ov[30];
    while (pcre_exec(emails ? emailRe : innRe, &extra, subject.constData(), int(subject.size()), start, 0, ov,
                     30) >= 0) {
        const QString m = QString::fromLatin1(subject.mid(ov[0], ov[1] - ov[0]));
        start = ov[1];
        bool take = !list.contains(m, Qt::CaseInsensitive);
        if (emails)
            take = take && !m.contains(excluded, Qt::CaseInsensitive) &&
                   !m.contains(QLatin1String("ajax-loader")) && !m.endsWith(QLatin1String(".jpg")) &&
                   !m.endsWith(QLatin1String(".png"));
        else
            take = take && IsValidInn(m);
        if (take)
            list += (list.isEmpty() ? QString() : QStringLiteral(",")) + m;
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString page = FuzzText(data, size);
    const QString text = DeobfuscateEmails(page);
    const QString excluded = QStringLiteral("counter@stats.example");

    const QString emails = ScanEmails(text, TScanVariant::HomePage, excluded);
    FUZZ_CHECK(emails == ScanEmails(text, TScanVariant::LinkedPage, excluded, [] { return false; }));
    FUZZ_CHECK(emails == ReferenceScan(text, true, excluded));
    const QString inns = ScanInn(text, TScanVariant::LinkedPage);
    FUZZ_CHECK(inns == ReferenceScan(text, false, {}));
    ScanInn(text, TScanVariant::HomePage);

    // A stop after some matches abandons the scan, and only when there were that many.
    const int stopAfter = size > 0 ? data[0] % 3 + 1 : 1;
    int checks = 0;
    try {
        ScanEmails(text, TScanVariant::HomePage, excluded, [&] { return ++checks == stopAfter; });
        FUZZ_CHECK(checks < stopAfter);
    } catch (const TScanStopped&) {
        FUZZ_CHECK(checks == stopAfter);
    }
    return 0;
}
