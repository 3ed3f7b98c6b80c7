#include "service/uItems30.h"

#include <algorithm>
#include <array>

namespace {

bool Holds(const TJson& item, const char* member) {
    return !JsonMember(item, member).is_null();
}

// A branch, or an item that does not say what it is: only another type is no firm.
bool IsBranch(const TJson& item) {
    const TJson& type = JsonMember(item, "type");
    return type.is_null() || (type.is_string() && type.get<std::string>() == "branch");
}

void ReadContact(TJson& contact) {
    if (!contact.is_object())
        return;
    const QString type = JsonText(contact, "type");
    const QString url = JsonText(contact, "url");
    if (url.isEmpty())
        return;
    static const std::array<const char*, 4> plain = {"website", "phone", "fax", "email"};
    const bool social = std::none_of(plain.begin(), plain.end(),
                                     [&](const char* name) { return type == QLatin1String(name); });
    if (type == QLatin1String("website") && JsonText(contact, "value").isEmpty())
        contact["value"] = url.toStdString();
    if (social && JsonText(contact, "alias").isEmpty())
        contact["alias"] = url.toStdString();
}

} // namespace

bool HoldsWholeCard30(const TJson& item) {
    return Holds(item, "name_ex") && Holds(item, "org") && Holds(item, "rubrics");
}

TJson CardOfItem30(TJson item) {
    if (!item.is_object())
        return item;
    if (!Holds(item, "name_ex") && Holds(item, "name"))
        item["name_ex"] = TJson{{"primary", item["name"]}};
    if (item.contains("contact_groups") && item["contact_groups"].is_array())
        for (TJson& group : item["contact_groups"])
            if (group.is_object() && group.contains("contacts") && group["contacts"].is_array())
                for (TJson& contact : group["contacts"])
                    ReadContact(contact);
    return item;
}

TItems30 ReadItems30(const TJson& answer) {
    TItems30 out;
    const TJson& items = JsonMember(JsonMember(answer, "result"), "items");
    if (!items.is_array())
        return out;
    for (const TJson& item : items) {
        if (!item.is_object())
            continue;
        if (!IsBranch(item)) {
            ++out.OtherObjects;
            continue;
        }
        out.Ids << JsonText(item, "id");
        if (HoldsWholeCard30(item)) {
            out.ContactsGiven = out.ContactsGiven || Holds(item, "contact_groups");
            out.Cards.push_back(CardOfItem30(item));
        } else {
            out.Cards.push_back(std::nullopt);
        }
    }
    return out;
}

TItems30 ReadItems30(const QByteArray& answer) {
    TJson j;
    if (!ParseJsonAnswer(answer, j))
        return {};
    return ReadItems30(j);
}

TJson CardAnswerOf30(TJson answer) {
    if (!answer.is_object() || !answer.contains("result") || !answer["result"].is_object())
        return answer;
    TJson& result = answer["result"];
    if (!result.contains("items") || !result["items"].is_array())
        return answer;
    TJson cards = TJson::array();
    for (TJson& item : result["items"])
        if (item.is_object() && IsBranch(item))
            cards.push_back(CardOfItem30(std::move(item)));
    result["items"] = std::move(cards);
    return answer;
}
