#include "sitecrawl/PunyCode.h"
#include "uFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString address = FuzzText(data, size);
    const QString url = PrepareFetchUrl(address);
    // Printable ASCII has nothing to encode and no white space to turn into dots.
    bool printable = true;
    for (const QChar c : address)
        printable = printable && c.unicode() > 0x20 && c.unicode() < 0x7F;
    if (printable)
        FUZZ_CHECK(url == address);
    return 0;
}
