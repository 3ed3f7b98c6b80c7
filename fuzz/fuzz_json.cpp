// ParseJsonLenient on any bytes: the first value or nothing, never deeper than the limit, never
// a crash (deep nesting, invalid UTF-8, trailing garbage); whatever it gives reads as text, and is
// the document the library's own builder makes of the same bytes. The card batch reader on the
// same bytes: one slot per asked id, each a single-card answer of exactly one item. The 3.0 item
// reader on them: a card slot for each firm id, every card a firm's, read into a record. The readers
// of run.ini's request values and map windows on the same text: what they take is within the
// bounds of an answer, reads back the same from its own text, and makes an address with one key;
// the whole run.ini reader on the bytes: what it takes it writes back as it read it. A list's and
// a window's total is a number no list exceeds or a broken answer, and map windows fed any totals
// end within their limit.
#include "common/uErrors.h"
#include "harvest/map/uMapSplit.h"
#include "records/uFirmCard.h"
#include "runstate/uInterruptedRun.h"
#include "service/uCardBatch.h"
#include "service/uCatalogPages.h"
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

// What the run.ini reader takes writes back to bytes it reads the same.
void CheckRunState(const QByteArray& bytes) {
    TRunState state;
    QString error;
    if (!ParseRunState(bytes, state, error))
        return;
    const QByteArray written = RunStateBytes(state);
    TRunState back;
    FUZZ_CHECK(ParseRunState(written, back, error));
    FUZZ_CHECK(RunStateBytes(back) == written);
}

// A total over the bound is refused as a broken answer, never taken.
bool BrokenTotal(const TFailure& e) {
    return e.Kind() == TFailureKind::BrokenResponse;
}

void CheckTotals(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    QString totalText;
    if (FindListTotal(text, QStringLiteral("\"result\":{\"total\":"), totalText)) {
        try {
            const int total = TotalNumber(totalText);
            FUZZ_CHECK(total <= kMaxListTotal);
            FUZZ_CHECK(ListPageCount(total, 50) <= kMaxListTotal);
        } catch (const TFailure& e) {
            FUZZ_CHECK(BrokenTotal(e));
        }
    }
    try {
        const int total = AnswerTotal(bytes);
        FUZZ_CHECK(total >= 0 && total <= kMaxListTotal);
    } catch (const TFailure& e) {
        FUZZ_CHECK(BrokenTotal(e));
    }
}

// The bytes as the totals of a list and of its windows' pages, in the order asked (cycled): the
// windows end, and ask no more first pages than the limit, nor more pages than it allows.
void CheckWindowTotals(const uint8_t* data, size_t size) {
    // One input in sixteen: a split's run costs what hundreds of the other checks do.
    if (size < 5 || data[size - 1] % 16 != 0)
        return;
    auto totalAt = [&](size_t i) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v << 8 | data[(1 + 4 * i + k) % size];
        return int(v % uint32_t(kMaxListTotal + 1)); // the fetch refuses larger ones
    };
    const bool corners = data[0] & 1;
    // The list's total kept small enough for a fast run: the limit grows with it.
    TMapSplit split(totalAt(0) % 1001, 5, 50, data[0] & 2);
    // A city's box now and then; mostly a district's, which needs fewer windows to its smallest.
    const TGeoBox area = data[0] & 8 ? TGeoBox{37.3, 55.5, 37.9, 55.9} : TGeoBox{37.6, 55.7, 37.63, 55.72};
    split.Start(area, {}, corners);
    if (data[0] & 4)
        split.UseCorners();
    const qint64 pages = (split.WindowLimit() + 1) * 5;
    qint64 asked = 0;
    for (size_t i = 1; !split.Done(); ++i) {
        FUZZ_CHECK(++asked <= pages);
        if (data[i % size] == 0xFF)
            split.GiveUpPage();
        else
            split.OnPage(totalAt(i), {});
    }
    FUZZ_CHECK(split.Windows() <= split.WindowLimit());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    CheckCardBatch(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    CheckItems30(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    CheckTotals(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    CheckWindowTotals(data, size);
    CheckRunState(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString text = FuzzText(data, size); // as the workers hand text over
    Check(text);
    CheckRequestText(text);
    CheckMapWindows(text);
    return 0;
}
