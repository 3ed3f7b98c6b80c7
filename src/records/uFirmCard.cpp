#include "records/uFirmCard.h"

#include "records/uResultTables.h"
#include "sitecrawl/PunyCode.h"
#include "sitecrawl/uExtraction.h"

#include <array>
#include <utility>

namespace {

const QString kBar = QStringLiteral(" | ");
const QString kComma = QStringLiteral(", ");

// An empty first item leaves the text empty; a later empty item still adds its separator,
// so the entries of a cell stay countable.
void JoinTo(QString& text, const QString& item, const QString& separator) {
    if (text.isEmpty())
        text = item;
    else
        text += separator + item;
}

// The object elements of an array member; anything else contributes nothing.
template <typename F> void ForEachObject(const TJson& obj, const char* key, F&& f) {
    const TJson& array = JsonMember(obj, key);
    if (!array.is_array())
        return;
    for (const TJson& element : array)
        if (element.is_object())
            f(element);
}

QString FigureDashesToHyphens(QString text) {
    return text.replace(QChar(0x2012), QLatin1Char('-'));
}

const TJson* TheCard(const TJson& answer) {
    const TJson& items = JsonMember(JsonMember(answer, "result"), "items");
    if (!items.is_array() || items.empty() || !items.front().is_object())
        return nullptr;
    return &items.front();
}

struct TAttributes {
    QString PayMethods, FirmType, Services;
};

TAttributes ReadAttributes(const TJson& card) {
    const QString payGroup = QStringLiteral("Способы оплаты");
    const QString typeGroup = QStringLiteral("Тип предприятия");
    TAttributes out;
    ForEachObject(card, "attribute_groups", [&](const TJson& group) {
        const QString name = JsonText(group, "name");
        QString* target = name == payGroup ? &out.PayMethods : name == typeGroup ? &out.FirmType : nullptr;
        if (!target)
            return;
        const QString& separator = target == &out.PayMethods ? kBar : kComma;
        ForEachObject(group, "attributes", [&](const TJson& attribute) {
            JoinTo(*target, JsonText(attribute, "name"), separator);
        });
    });
    out.Services = CardServicesText(JsonMember(card, "attribute_groups"));
    return out;
}

QString ReadLocality(const TJson& card, const QString& cityName) {
    QString city, district, settlement;
    ForEachObject(card, "adm_div", [&](const TJson& division) {
        const QString type = JsonText(division, "type");
        if (type == QLatin1String("city"))
            city = JsonText(division, "name");
        else if (type == QLatin1String("district_area"))
            district = JsonText(division, "name");
        else if (type == QLatin1String("settlement"))
            settlement = JsonText(division, "name");
    });
    QString locality;
    if (!city.isEmpty())
        locality = city;
    else if (!settlement.isEmpty() && !district.isEmpty())
        locality = settlement + kComma + district;
    else if (!settlement.isEmpty())
        locality = settlement;
    else
        locality = district;
    // A locality spelled "null" is as good as none.
    if (locality.isEmpty() || locality == QLatin1String("null"))
        locality = cityName;
    return locality;
}

struct TContacts {
    QString Site, Phones, Faxes, Emails;
    QString Facebook, Instagram, Twitter, Vkontakte, Youtube, Google, OK;
};

TContacts ReadContacts(const TJson& card) {
    TContacts out;
    const std::array<std::pair<const char*, QString*>, 7> socials = {{{"facebook", &out.Facebook},
                                                                      {"instagram", &out.Instagram},
                                                                      {"twitter", &out.Twitter},
                                                                      {"vkontakte", &out.Vkontakte},
                                                                      {"youtube", &out.Youtube},
                                                                      {"googleplus", &out.Google},
                                                                      {"odnoklassniki", &out.OK}}};
    const TJson& groups = JsonMember(card, "contact_groups");
    const char* groupsKey = groups.is_null() ? "contacts" : "contact_groups";
    ForEachObject(card, groupsKey, [&](const TJson& group) {
        ForEachObject(group, "contacts", [&](const TJson& contact) {
            const QString type = JsonText(contact, "type");
            QString value = JsonText(contact, "value");
            QString alias = JsonText(contact, "alias");
            const QString comment = JsonText(contact, "comment");
            if (alias.isEmpty())
                alias = value;
            if (!comment.isEmpty())
                value += QLatin1Char(' ') + comment;
            if (type == QLatin1String("website"))
                JoinTo(out.Site, UnwrapSiteUrl(value), kBar);
            else if (type == QLatin1String("fax"))
                JoinTo(out.Faxes, FigureDashesToHyphens(JsonText(contact, "text")), kBar);
            else if (type == QLatin1String("phone"))
                JoinTo(out.Phones, FigureDashesToHyphens(JsonText(contact, "text")), kBar);
            else if (type == QLatin1String("email"))
                JoinTo(out.Emails, CleanCellText(value), kComma);
            else
                for (const auto& [name, target] : socials)
                    if (type == QLatin1String(name))
                        *target = alias;
        });
    });
    if (out.Phones.isEmpty())
        out.Phones = out.Faxes;
    return out;
}

} // namespace

QString CardScheduleText(const TJson& schedule) {
    static const std::array<std::pair<const char*, const char16_t*>, 7> days = {{{"Mon", u"Пн"},
                                                                                 {"Tue", u"Вт"},
                                                                                 {"Wed", u"Ср"},
                                                                                 {"Thu", u"Чт"},
                                                                                 {"Fri", u"Пт"},
                                                                                 {"Sat", u"Сб"},
                                                                                 {"Sun", u"Вс"}}};
    QString text;
    for (const auto& [key, label] : days) {
        const TJson& day = JsonMember(schedule, key);
        if (day.is_null())
            continue; // a closed day is not listed
        QString intervals;
        ForEachObject(day, "working_hours", [&](const TJson& interval) {
            JoinTo(intervals, JsonText(interval, "from") + QLatin1Char('-') + JsonText(interval, "to"),
                   QStringLiteral(","));
        });
        JoinTo(text, QString::fromUtf16(label) + QLatin1Char(':') + intervals, QStringLiteral("; "));
    }
    const QString comment = JsonText(schedule, "comment");
    if (!comment.isEmpty())
        text += QStringLiteral("; ") + comment;
    return text;
}

QString CardServicesText(const TJson& attributeGroups) {
    QString services;
    if (!attributeGroups.is_array())
        return services;
    for (const TJson& group : attributeGroups) {
        if (!group.is_object())
            continue;
        const QString name = JsonText(group, "name");
        if (JsonMember(group, "attributes").is_null() || name.isEmpty() ||
            name == QStringLiteral("Способы оплаты"))
            continue;
        QString names;
        ForEachObject(group, "attributes",
                      [&](const TJson& attribute) { names += kComma + JsonText(attribute, "name"); });
        if (names.startsWith(kComma))
            names.remove(0, kComma.size());
        if (!names.isEmpty())
            services += QStringLiteral("; ") + name + QStringLiteral(": ") + names;
    }
    if (services.startsWith(QStringLiteral("; ")))
        services.remove(0, 2);
    return services.replace(QStringLiteral(" ₽"), QStringLiteral("р."));
}

QString CardDateText(const QString& text) {
    if (text.size() < 10)
        return text;
    return text.mid(8, 2) + QLatin1Char('.') + text.mid(5, 2) + QLatin1Char('.') + text.left(4);
}

TFirmCard ExtractFirmCard(const TJson& answer, const TFirmCardContext& context) {
    static const TJson noCard;
    TFirmCard out;
    const TJson* found = TheCard(answer);
    out.HasCard = found != nullptr;
    const TJson& card = found ? *found : noCard;

    QString rubrics;
    ForEachObject(card, "rubrics",
                  [&](const TJson& rubric) { JoinTo(rubrics, JsonText(rubric, "name"), kBar); });
    out.RubricsCell = CleanCellText(rubrics);
    const QString name = JsonText(card, "name_ex", "primary");
    if (name.contains(QStringLiteral("2ГИС"))) {
        out.PassedOver = true;
        return out;
    }

    const TAttributes attributes = ReadAttributes(card);

    QString locality, address, note;
    if (out.HasCard) {
        locality = ReadLocality(card, context.CityName);
        address = JsonText(card, "geometry_name");
        if (address.isEmpty())
            address = JsonText(card, "address_name");
        const QString building = JsonText(card, "address", "building_name");
        if (!building.isEmpty())
            address = building + kComma + address;
        note = JsonText(card, "additional_info", "office");
        if (note.isEmpty())
            note = JsonText(card, "address_comment");
    }
    const TContacts contacts = ReadContacts(card);
    out.SiteField = contacts.Site;

    TRecord& r = out.Record;
    r[Column::ID] = context.ShortFirmId;
    r[Column::OrgName] = CleanCellText(name);
    r[Column::FirmDescr] = CleanCellText(JsonText(card, "name_ex", "extension"));
    r[Column::MainCat] = context.MainRubricText;
    r[Column::Cats] = out.RubricsCell;
    r[Column::Latitude] = CleanCellText(JsonText(card, "point", "lat"));
    r[Column::Longitude] = CleanCellText(JsonText(card, "point", "lon"));
    r[Column::StreetAddress] = CleanCellText(address);
    r[Column::AddressLocality] = CleanCellText(locality);
    r[Column::Telephone] = CleanCellText(contacts.Phones);
    r[Column::FaxNumber] = CleanCellText(contacts.Faxes);
    r[Column::Url] = CleanCellText(contacts.Site);
    r[Column::Email] = CleanCellText(contacts.Emails);
    r[Column::Schedule] = CleanCellText(CardScheduleText(JsonMember(card, "schedule")));
    r[Column::Paymethods] = CleanCellText(attributes.PayMethods);
    r[Column::AddressNote] = CleanCellText(note);
    if (context.RetrievePostalCodes)
        r[Column::ZIP] = JsonText(card, "address", "postcode");
    r[Column::Filcount] = JsonText(card, "org", "branch_count");
    r[Column::Services] = attributes.Services;
    r[Column::Facebook] = contacts.Facebook;
    r[Column::Instagram] = contacts.Instagram;
    r[Column::Twitter] = contacts.Twitter;
    r[Column::Vkontakte] = contacts.Vkontakte;
    r[Column::Youtube] = contacts.Youtube;
    r[Column::Google] = contacts.Google;
    r[Column::OK] = contacts.OK;
    r[Column::FirmType] = attributes.FirmType;
    r[Column::Created] = CardDateText(JsonText(card, "dates", "created_at"));
    r[Column::Updated] = CardDateText(JsonText(card, "dates", "updated_at"));
    // The tables' own rule for a row, so that every record kept has one.
    out.Gap = !out.HasCard                      ? TCardGap::NotFound
              : IsBlankName(r[Column::OrgName]) ? TCardGap::Nameless
                                                : TCardGap::None;
    return out;
}

QString CardGapReason(TCardGap gap) {
    switch (gap) {
    case TCardGap::NotFound:
        return QStringLiteral("карточка не найдена");
    case TCardGap::Nameless:
        return QStringLiteral("карточка без названия");
    case TCardGap::None:
        break;
    }
    return {};
}

TFirmCard ExtractFirmCard(const QString& answerText, const TFirmCardContext& context) {
    TJson answer;
    ParseJsonLenient(answerText, answer); // unparsable text reads as an answer without a card
    return ExtractFirmCard(answer, context);
}

TFirmCard ExtractFirmCard(const QByteArray& answerBody, const TFirmCardContext& context) {
    TJson answer;
    ParseJsonAnswer(answerBody, answer);
    return ExtractFirmCard(answer, context);
}

void SetSiteCells(TRecord& record, const QString& emailCell, const QString& innCell) {
    record[Column::EmailFromSite] = CleanCellText(emailCell);
    record[Column::InnFromSite] = CleanCellText(innCell);
}
