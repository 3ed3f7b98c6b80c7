#include "sitecrawl/PunyCode.h"
#include "uFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString address = FuzzText(data, size);
    const QString readable = UnwrapSiteUrl(address);
    if (!address.contains(QLatin1String("?http")))
        FUZZ_CHECK(readable == address);
    else
        FUZZ_CHECK(!readable.contains(u'"'));
    return 0;
}
