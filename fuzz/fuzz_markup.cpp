// StripMarkup and CleanCellText against the literal loops that delete one block and search
// again from the start.
#include "sitecrawl/uExtraction.h"
#include "uFuzzInput.h"
#include "uSiteTextReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    const QString lower = LowerAscii(text);
    FUZZ_CHECK(StripMarkup(lower) == reference::StripMarkup(lower));
    FUZZ_CHECK(CleanCellText(text) == reference::CleanCellText(text));
    return 0;
}
