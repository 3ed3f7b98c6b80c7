// ParseJsonLenient on any bytes: the first value or nothing, never deeper than the limit, never
// a crash (deep nesting, invalid UTF-8, trailing garbage); whatever it gives reads as text, and is
// the document the library's own builder makes of the same bytes. The card batch reader on the
// same bytes: one slot per asked id, each a single-card answer of exactly one item. The 3.0 item
// reader on them: a card slot for each firm id, every card a firm's, read into a record. The readers
// of run.ini's request values and map windows on the same text: what they take is within the
// bounds of an answer, reads back the same from its own text, and makes an address with one key.
#include "common/uErrors.h"
#include "harvest/map/uMapSplit.h"
#include "records/uFirmCard.h"
#include "runstate/uInterruptedRun.h"
#include "service/uCardBatch.h"
#include "service/uCatalogRequest.h"
#include "service/uItems30.h"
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

void CheckItems30(const QByteArray& bytes) {
    try {
        const TItems30 items = ReadItems30(bytes);
        FUZZ_CHECK(items.Cards.size() == size_t(items.Ids.size()));
        for (const auto& card : items.Cards) {
            if (!card)
                continue;
            FUZZ_CHECK(card->is_object());
            FUZZ_CHECK(JsonMember(*card, "type").is_null() ||
                       JsonText(*card, "type") == QLatin1String("branch"));
            TJson answer = {{"result", {{"items", TJson::array({*card})}}}};
            FUZZ_CHECK(ExtractFirmCard(answer, {}).HasCard);
        }
        TJson parsed;
        if (ParseJsonAnswer(bytes, parsed)) {
            const auto cards = SplitCardBatch(CardAnswerOf30(std::move(parsed)), {QStringLiteral("1_a")});
            FUZZ_CHECK(cards.size() == 1);
        }
    } catch (const TFailure& e) {
        FUZZ_CHECK(ErrorText(e).startsWith(QLatin1String("JSON nesting too deep")));
    }
}

// Every character of an address is one that stands in it as itself: the values are encoded.
bool PlainAddress(const QString& address) {
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7F || u == '#' || u == '"' || u == '\\')
            return false;
    }
    return true;
}

void CheckRequestText(const QString& text) {
    const std::optional<TCatalogRequest> r = ParseRequestText(text);
    if (!r)
        return;
    FUZZ_CHECK(r->PageSize >= 0 && r->PageSize <= kMaxPageSize);
    FUZZ_CHECK(r->Page >= 1 && r->Page <= kMaxListTotal);
    if (r->Area.Kind != TAreaKind::None)
        FUZZ_CHECK(IsCoordinate(r->Area.Box.West, r->Area.Box.South) &&
                   IsCoordinate(r->Area.Box.East, r->Area.Box.North) && !r->Area.Box.IsEmpty());
    const std::optional<TCatalogRequest> back = ParseRequestText(RequestText(*r));
    FUZZ_CHECK(back && *back == *r);
    const QString address = TAddressBuilder20(QStringLiteral("h")).Address(*r, text);
    FUZZ_CHECK(PlainAddress(address));
    FUZZ_CHECK(address.count(QLatin1String("&key=")) == 1);
}

void CheckMapWindows(const QString& text) {
    std::optional<TCatalogRequest> list;
    QString state, problem;
    if (ParseMapSplitEntry(text, list, state, problem) && list)
        FUZZ_CHECK(list->Page == 1 && list->PageSize >= 1);
    TMapSplit split;
    if (!split.RestoreText(state))
        return;
    // A window is read to no more pages than the cap allows.
    for (const TMapWindow& w : split.Queue())
        FUZZ_CHECK(w.Page >= 1 && w.Pages <= split.Capacity() / split.PageSize() && !w.Box.IsEmpty());
    TMapSplit again;
    FUZZ_CHECK(again.RestoreText(split.SaveText()) && again.SaveText() == split.SaveText());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    CheckCardBatch(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    CheckItems30(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString text = FuzzText(data, size); // as the workers hand text over
    Check(text);
    CheckRequestText(text);
    CheckMapWindows(text);
    return 0;
}
