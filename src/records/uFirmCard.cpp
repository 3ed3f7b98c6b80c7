#include "records/uFirmCard.h"

#include "records/uResultTables.h"
#include "sitecrawl/PunyCode.h"
#include "sitecrawl/uExtraction.h"

#include <QRegularExpression>

#include <array>
#include <cmath>
#include <optional>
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
    QString Telegram, WhatsApp, Viber;
};

// A messenger contact as the card gives it: its link or number, whichever member holds it.
QString MessengerText(const TJson& contact, const QString& alias) {
    if (!alias.isEmpty())
        return alias;
    for (const char* key : {"url", "text"})
        if (QString text = JsonText(contact, key); !text.isEmpty())
            return text;
    return {};
}

TContacts ReadContacts(const TJson& card) {
    TContacts out;
    const std::array<std::pair<const char*, QString*>, 7> socials = {{{"facebook", &out.Facebook},
                                                                      {"instagram", &out.Instagram},
                                                                      {"twitter", &out.Twitter},
                                                                      {"vkontakte", &out.Vkontakte},
                                                                      {"youtube", &out.Youtube},
                                                                      {"googleplus", &out.Google},
                                                                      {"odnoklassniki", &out.OK}}};
    // A firm often has several numbers on one messenger: all of them are kept.
    const std::array<std::pair<const char*, QString*>, 3> messengers = {
        {{"telegram", &out.Telegram}, {"whatsapp", &out.WhatsApp}, {"viber", &out.Viber}}};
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
            else {
                for (const auto& [name, target] : socials)
                    if (type == QLatin1String(name))
                        *target = alias;
                for (const auto& [name, target] : messengers)
                    if (type == QLatin1String(name))
                        JoinTo(*target, MessengerText(contact, alias), kBar);
            }
        });
    });
    if (out.Phones.isEmpty())
        out.Phones = out.Faxes;
    return out;
}

// A number as the card may give it: a JSON number, or a string of a plain decimal number (the
// service writes some counts as text). Anything else is no number.
std::optional<double> CardNumber(const TJson& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        static const QRegularExpression plain(QStringLiteral("^[0-9]{1,15}(\\.[0-9]{1,15})?$"));
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (!plain.match(text).hasMatch())
            return std::nullopt;
        number = text.toDouble();
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// A count of the card: a whole number from 0; empty for anything else.
QString CountText(const TJson& value) {
    const std::optional<double> n = CardNumber(value);
    if (!n || *n < 0 || *n > 1e15 || std::floor(*n) != *n)
        return {};
    return QString::number(qint64(*n));
}

// The mean of 1 to 5 stars with at most two decimals and a dot ("4.6", "5"); empty when the card
// has none, or a value no mean of stars can be.
QString RatingText(const TJson& reviews) {
    const std::optional<double> r = CardNumber(JsonMember(reviews, "general_rating"));
    if (!r || *r < 1 || *r > 5)
        return {};
    QString text = QString::number(std::round(*r * 100) / 100, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString DistrictText(const TJson& card) {
    QString district;
    ForEachObject(card, "adm_div", [&](const TJson& division) {
        if (JsonText(division, "type") == QLatin1String("district"))
            district = JsonText(division, "name");
    });
    return district;
}

// A firm the directory removed is closed, whatever its flags said before; a temporary closure
// names its reason unless the card does not know it.
QString StatusText(const TJson& card) {
    if (!JsonText(card, "dates", "deleted_at").trimmed().isEmpty())
        return QStringLiteral("закрыта");
    const TJson& closed = JsonMember(JsonMember(card, "flags"), "temporary_closed");
    QString reason;
    if (closed.is_object())
        reason = JsonText(closed, "reason");
    else if (closed.is_string())
        reason = JsonValueText(closed);
    else if (!closed.is_boolean() || !closed.get<bool>())
        return {};
    reason = reason.trimmed();
    const QString status = QStringLiteral("временно не работает");
    if (reason.isEmpty() || reason == QLatin1String("unknown"))
        return status;
    if (reason == QLatin1String("opening_soon"))
        reason = QStringLiteral("скоро открытие");
    return status + QStringLiteral(" (") + reason + QLatin1Char(')');
}

// The photos of the card's albums; empty when it has none (a key without the right to them gets
// no external_content at all).
QString PhotosText(const TJson& card) {
    const TJson& content = JsonMember(card, "external_content");
    if (!content.is_array())
        return {};
    qint64 photos = 0;
    bool any = false;
    ForEachObject(card, "external_content", [&](const TJson& item) {
        if (JsonText(item, "type") != QLatin1String("photo_album"))
            return;
        const QString count = CountText(JsonMember(item, "count"));
        if (count.isEmpty())
            return;
        photos += count.toLongLong();
        any = true;
    });
    return any ? QString::number(photos) : QString();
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
    const TJson& reviews = JsonMember(card, "reviews");
    r[Column::Rating] = RatingText(reviews);
    r[Column::ReviewCount] = CountText(JsonMember(reviews, "general_review_count"));
    r[Column::Telegram] = contacts.Telegram;
    r[Column::WhatsApp] = contacts.WhatsApp;
    r[Column::Viber] = contacts.Viber;
    r[Column::District] = CleanCellText(DistrictText(card));
    r[Column::Status] = CleanCellText(StatusText(card));
    r[Column::Photos] = PhotosText(card);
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
