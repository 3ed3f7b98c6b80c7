// ParseJsonLenient on any bytes: the first value or nothing, never deeper than the limit, never
// a crash (deep nesting, invalid UTF-8, trailing garbage); whatever it gives reads as text.
#include "common/uErrors.h"
#include "service/uJson.h"
#include "uFuzzInput.h"

namespace {

// `depth`: the arrays and objects around `value`.
void Walk(const TJson& value, int depth) {
    JsonValueText(value);
    if (!value.is_structured())
        return;
    FUZZ_CHECK(depth + 1 <= kMaxJsonDepth);
    for (const TJson& child : value)
        Walk(child, depth + 1);
}

void Check(const auto& text) {
    TJson j;
    try {
        if (ParseJsonLenient(text, j))
            Walk(j, 0);
        else
            FUZZ_CHECK(j.is_null());
    } catch (const TFailure& e) {
        FUZZ_CHECK(ErrorText(e).startsWith(QLatin1String("JSON nesting too deep")));
        FUZZ_CHECK(j.is_null());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    Check(FuzzText(data, size)); // as the workers hand text over
    return 0;
}
