// DeobfuscateEmails with both scans in both variants, against the engine's own search from
// every position with a plain substring test on the joined list.
#include "sitecrawl/uExtraction.h"
#include "uFuzzInput.h"
#include "uSiteTextReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString page = FuzzText(data, size);
    const QString text = DeobfuscateEmails(page);
    const QString excluded = QStringLiteral("counter@stats.example");

    const QString emails = ScanEmails(text, TScanVariant::HomePage, excluded);
    FUZZ_CHECK(emails == ScanEmails(text, TScanVariant::LinkedPage, excluded, [] { return false; }));
    FUZZ_CHECK(emails == reference::Scan(text, true, excluded));
    const QString inns = ScanInn(text, TScanVariant::LinkedPage);
    FUZZ_CHECK(inns == reference::Scan(text, false));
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
