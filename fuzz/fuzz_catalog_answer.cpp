// CheckCatalogResponse on any bytes, alone and after the opening of a real answer: whatever it
// lets through as an answer with items is read as JSON by the card and list readers too. An
// answer that names api_version but reads as nothing (cut off, garbled) must be refused as a
// broken response and retried, never taken for an empty card or an empty page.
#include "common/uErrors.h"
#include "common/uLib.h"
#include "service/uCatalog.h"
#include "service/uJson.h"
#include "uFuzzInput.h"

namespace {

void Check(const QByteArray& body) {
    TCatalogAnswer answer;
    try {
        answer = CheckCatalogResponse(body);
    } catch (const TFailure&) {
        return; // refused: retried, then counted as a loss
    }
    if (answer != TCatalogAnswer::Items)
        return;
    TJson card, page;
    try {
        // The card reader reads the bytes; the list readers their text.
        FUZZ_CHECK(ParseJsonAnswer(body, card));
        FUZZ_CHECK(ParseJsonLenient(QString::fromUtf8(body), page));
    } catch (const TFailure& e) {
        FUZZ_CHECK(ErrorText(e).startsWith(QLatin1String("JSON nesting too deep")));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Check(bytes);
    Check(QByteArrayLiteral(R"({"meta":{"api_version":"2.0","code":200},"result":{"items":[{"id":")") +
          bytes);
    return 0;
}
