#pragma once
// The items of the service's 3.0 answers (lists, searches, buildings, cards by id), read into the
// cards of its 2.0 card answers: one card reader makes the record of either, so a cell read from a
// 2.0 card comes from a 3.0 item too. Pure functions: any thread.

#include "service/uJson.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// True when a list's item carries its whole card: the members every branch has once the service
// honours the card fields a list asks for (an item the service gave without them has its id, name
// and type, and perhaps its address, alone).
bool HoldsWholeCard30(const TJson& item);

// A branch item as a 2.0 card: the name's parts are the name itself when `name_ex` is missing, a
// site's address is its `url` when it has no `value`, and a social link without an alias keeps its
// `url` as the alias, so that the cell takes the link.
TJson CardOfItem30(TJson item);

// A 3.0 list or card answer's firms, in the answer's order.
struct TItems30 {
    QStringList Ids; // every branch's id as given; "" for an item without one
    // For each id, its card when the item held it whole (a list asked for every card field).
    std::vector<std::optional<TJson>> Cards;
    int OtherObjects = 0;       // items of another type (a building, a division), left out
    bool ContactsGiven = false; // an item with its card held `contact_groups`
};
TItems30 ReadItems30(const TJson& answer);
TItems30 ReadItems30(const QByteArray& answer); // as it came; a body that does not parse holds none

// A 3.0 card answer in the form of a 2.0 one: each branch item made a card, the others dropped.
TJson CardAnswerOf30(TJson answer);
