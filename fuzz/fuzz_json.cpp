// ParseJsonLenient on any bytes: the first value or nothing, never deeper than the limit, never
// a crash (deep nesting, invalid UTF-8, trailing garbage); whatever it gives reads as text, and is
// the document the library's own builder makes of the same bytes. The card batch reader on the
// same bytes: one slot per asked id, each a single-card answer of exactly one item.
#include "common/uErrors.h"
#include "service/uCardBatch.h"
#include "service/uJson.h"
#include "uFuzzInput.h"

#include <type_traits>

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

// The library's builder on the same first value.
TJson LibraryDocument(const QByteArray& bytes) {
    TJson out;
    nlohmann::detail::json_sax_dom_parser<TJson> builder(out, false);
    TJson::sax_parse(bytes.constBegin(), bytes.constEnd(), &builder, nlohmann::detail::input_format_t::json,
                     false);
    return out;
}

void Check(const auto& text) {
    TJson j;
    try {
        if (ParseJsonLenient(text, j)) {
            Walk(j, 0);
            if constexpr (std::is_same_v<std::decay_t<decltype(text)>, QByteArray>)
                FUZZ_CHECK(LibraryDocument(text).dump() == j.dump());
        } else
            FUZZ_CHECK(j.is_null());
    } catch (const TFailure& e) {
        FUZZ_CHECK(ErrorText(e).startsWith(QLatin1String("JSON nesting too deep")));
        FUZZ_CHECK(j.is_null());
    }
}

void CheckCardBatch(const QByteArray& bytes) {
    const QStringList asked = {QStringLiteral("1_a"), QStringLiteral("2"), QString(), QStringLiteral("1")};
    try {
        const auto cards = SplitCardBatch(bytes, asked);
        FUZZ_CHECK(cards.size() == size_t(asked.size()));
        FUZZ_CHECK(!cards[2]);
        for (const auto& card : cards)
            if (card)
                FUZZ_CHECK(JsonMember(JsonMember(*card, "result"), "items").size() == 1);
    } catch (const TFailure& e) {
        FUZZ_CHECK(ErrorText(e).startsWith(QLatin1String("JSON nesting too deep")));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    CheckCardBatch(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    Check(FuzzText(data, size)); // as the workers hand text over
    return 0;
}
