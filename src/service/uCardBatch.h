#pragma once
// Several firms' cards in one card request: the ids that may go into its address, and the batch
// answer cut back into the answers single-card requests would have given, so that a record is
// made by the same reading either way. Pure functions: any thread.

#include "service/uJson.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The service takes at most this many ids in one card request.
constexpr int kMaxCardsPerRequest = 100;

// True when `id` can stand in a request address as it is: letters, digits, "_", "-" and ".".
// Anything else (a "," would split it into two ids, a "&" would add a parameter) is refused.
bool IsRequestSafeId(const QString& id);

// The ids of a card request's "id" parameter, comma-separated.
QString JoinCardIds(const QStringList& ids);

// An answer of one card, shaped as the service answers a single id, so that a card from a batch
// or a list is read exactly as one asked for alone. `meta`: the answer's, when it had one.
TJson SingleCardAnswer(TJson card, TJson meta = {});

// For each asked id, in the order asked, the single-card answer its item of `answer` makes
// (the answer's meta and a result of that one item), or nothing when no item matches. Items are
// matched by the part of their "id" before the first "_" to that part of an asked id; items
// for ids not asked, repeated items (the first counts) and items without an id are left out.
// The answer is taken apart: each item moves into its single-card answer.
std::vector<std::optional<TJson>> SplitCardBatch(TJson answer, const QStringList& askedIds);
// The same from the answer's bytes as they came; an answer that does not parse matches nothing.
std::vector<std::optional<TJson>> SplitCardBatch(const QByteArray& body, const QStringList& askedIds);
