#include "records/uFirmCard.h"
#include "service/uCardBatch.h"
#include "service/uItems30.h"
#include "uTestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

QString Answer(const char* card) {
    return QStringLiteral(R"({"meta":{"api_version":"2.0.1","code":200},"result":{"total":1,"items":[%1]}})")
        .arg(QString::fromUtf8(card));
}

TFirmCardContext Context(bool zip = false) {
    return {QStringLiteral("141265771881838"), QStringLiteral("Цветы"), QStringLiteral("Новосибирск"), zip};
}

const char* ColumnName(Column c) {
    static const char* names[kColumnCount] = {
        "ID",        "OrgName",       "firmDescr", "MainCat",   "Cats",       "latitude",
        "longitude", "streetAddress", "Locality",  "telephone", "faxNumber",  "url",
        "email",     "emailSite",     "InnSite",   "schedule",  "paymethods", "addressNote",
        "ZIP",       "filcount",      "services",  "Facebook",  "Instagram",  "Twitter",
        "Vkontakte", "Youtube",       "Google",    "OK",        "firmType",   "Created",
        "Updated",   "Rating",        "Reviews",   "Telegram",  "WhatsApp",   "Viber",
        "District",  "Status",        "Photos"};
    return names[int(c)];
}

using TCells = std::vector<std::pair<Column, QString>>;

void ExpectCells(const TRecord& record, const TCells& expected) {
    for (const auto& [column, value] : expected)
        EXPECT_EQ(record[column].toStdString(), value.toStdString()) << "column " << ColumnName(column);
}

void ExpectRecord(const TRecord& record, const TRecord& expected) {
    for (int c = 0; c < kColumnCount; ++c)
        EXPECT_EQ(record[Column(c)].toStdString(), expected[Column(c)].toStdString())
            << "column " << ColumnName(Column(c));
}

// Stored answers were framed for their documents: a JavaScript assignment, "# " comment lines,
// string values re-wrapped over several lines. This undoes exactly that.
QString UnwrapStoredAnswer(QString text) {
    text.replace(QRegularExpression(QStringLiteral("(^|\n)# ?")), QStringLiteral("\\1"));
    text.replace(QRegularExpression(QStringLiteral("\"\\s*\n\\s*\"")), QString());
    return text.mid(text.indexOf(QLatin1Char('{')));
}

QString ReadSample(const QString& name) {
    QFile f(QDir(QStringLiteral(KESTRUNE_PEER_SAMPLES)).filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST(FirmCard, CardExamples) {
    struct Row {
        const char* name;
        const char* card;
        bool zip;
        TCells expected;
    };
    const Row rows[] = {
        {"schedule with intervals, closed days left out",
         R"({"name_ex":{"primary":"A"},"schedule":{
             "Sat":{"working_hours":[{"from":"10:00","to":"14:00"},{"from":"15:00","to":"18:00"}]},
             "Tue":{"working_hours":[{"from":"09:00","to":"18:00"}]},
             "Mon":{"working_hours":[{"from":"09:00","to":"18:00"}]},"Sun":null,"comment":null}})",
         false,
         {{Column::Schedule, "Пн:09:00-18:00, Вт:09:00-18:00, Сб:10:00-14:00,15:00-18:00"}}},
        {"schedule with a comment only",
         R"({"name_ex":{"primary":"A"},"schedule":{"comment":"Круглосуточно"}})",
         false,
         {{Column::Schedule, ", Круглосуточно"}}},
        {"day without intervals, then the comment",
         R"({"name_ex":{"primary":"A"},"schedule":{"Wed":{"round_the_clock":true},"comment":"обед 13-14"}})",
         false,
         {{Column::Schedule, "Ср:, обед 13-14"}}},
        {"only faxes fill the phone cell too",
         R"({"name_ex":{"primary":"A"},"contact_groups":[{"contacts":[
             {"type":"fax","text":"+7 (383) 200‒00‒01","value":"+73832000001"},
             {"type":"fax","text":"200-00-02","value":"2000002"}]}]})",
         false,
         {{Column::Telephone, "+7 (383) 200-00-01 | 200-00-02"},
          {Column::FaxNumber, "+7 (383) 200-00-01 | 200-00-02"}}},
        {"phones use the display text with figure dashes mended; comments and nulls dropped",
         R"({"name_ex":{"primary":"A"},"contact_groups":[{"contacts":[
             {"type":"phone","text":"+7‒913‒123‒45‒67","value":"+79131234567","comment":"мобильный"},
             {"type":"phone","text":"8-800-100-00-00","value":"88001000000","comment":null,"alias":null}]},
             {"contacts":[{"type":"fax","text":"222-22-22"}]}]})",
         false,
         {{Column::Telephone, "+7-913-123-45-67 | 8-800-100-00-00"}, {Column::FaxNumber, "222-22-22"}}},
        {"e-mails comma-joined, a comment after its address",
         R"({"name_ex":{"primary":"A"},"contact_groups":[{"contacts":[
             {"type":"email","value":"info@la-rose.ru","comment":"для заказов"},
             {"type":"email","value":"sancity@la-rose.ru","comment":null}]}]})",
         false,
         {{Column::Email, "info@la-rose.ru для заказов, sancity@la-rose.ru"}}},
        {"web sites unwrapped, a comment after the address",
         R"({"name_ex":{"primary":"A"},"contact_groups":[{"contacts":[
             {"type":"website","value":"http://link.2gis.ru/1.2/EB4D70C5/online?http://la-rose.ru","comment":"магазин",
              "alias":"la-rose.ru"},
             {"type":"website","value":"https://b.ru","comment":null}]}]})",
         false,
         {{Column::Url, "http://la-rose.ru магазин | https://b.ru"}}},
        {"social contacts: the last wins, alias before value",
         R"({"name_ex":{"primary":"A"},"contact_groups":[{"contacts":[
             {"type":"vkontakte","value":"https://vk.com/first","alias":"first"},
             {"type":"vkontakte","value":"https://vk.com/second","alias":"second"},
             {"type":"instagram","value":"https://instagram.com/rose","comment":"фото"},
             {"type":"odnoklassniki","value":"https://ok.ru/rose","alias":null},
             {"type":"facebook","value":"fb","alias":"FB"},{"type":"twitter","value":"tw"},
             {"type":"youtube","value":"yt"},{"type":"googleplus","value":"gp"},{"type":"skype","value":"sk"}]}]})",
         false,
         {{Column::Vkontakte, "second"},
          {Column::Instagram, "https://instagram.com/rose"},
          {Column::OK, "https://ok.ru/rose"},
          {Column::Facebook, "FB"},
          {Column::Twitter, "tw"},
          {Column::Youtube, "yt"},
          {Column::Google, "gp"}}},
        {"contacts without groups are read from the card's contacts",
         R"({"name_ex":{"primary":"A"},"contacts":[{"contacts":[{"type":"phone","text":"111"}]}]})",
         false,
         {{Column::Telephone, "111"}}},
        {"settlement and district without a city",
         R"({"name_ex":{"primary":"A"},"adm_div":[{"type":"region","name":"Новосибирская область"},
             {"type":"district_area","name":"Искитимский район"},{"type":"settlement","name":"Линёво"},
             {"type":"living_area","name":"Микрорайон"}]})",
         false,
         {{Column::AddressLocality, "Линёво, Искитимский район"}}},
        {"a city beats a settlement",
         R"({"name_ex":{"primary":"A"},"adm_div":[{"type":"settlement","name":"Линёво"},
             {"type":"city","name":"Бердск"}]})",
         false,
         {{Column::AddressLocality, "Бердск"}}},
        {"district alone",
         R"({"name_ex":{"primary":"A"},"adm_div":[{"type":"district_area","name":"Искитимский район"}]})",
         false,
         {{Column::AddressLocality, "Искитимский район"}}},
        {"a living area alone is no locality",
         R"({"name_ex":{"primary":"A"},"adm_div":[{"type":"living_area","name":"Микрорайон"}]})",
         false,
         {{Column::AddressLocality, "Новосибирск"}}},
        {"the word null is no locality",
         R"({"name_ex":{"primary":"A"},"adm_div":[{"type":"city","name":"null"}]})",
         false,
         {{Column::AddressLocality, "Новосибирск"}}},
        {"a JSON null name is no locality either",
         R"({"name_ex":{"primary":"A"},"adm_div":[{"type":"city","name":null}]})",
         false,
         {{Column::AddressLocality, "Новосибирск"}}},
        {"dates long and short",
         R"({"name_ex":{"primary":"A"},"dates":{"created_at":"2015-03-12T10:20:30+07:00","updated_at":"2015-3-1"}})",
         false,
         {{Column::Created, "12.03.2015"}, {Column::Updated, "2015-3-1"}}},
        {"attribute groups: payment, firm type, services with the rouble sign",
         R"({"name_ex":{"primary":"A"},"attribute_groups":[
             {"name":"Способы оплаты","attributes":[{"name":"Наличный расчёт"},{"name":"Visa"}]},
             {"name":"Цены","attributes":[{"name":"Средний чек 700 ₽"},{"name":"Бизнес-ланч 300 ₽"}]},
             {"name":"Wi-Fi","attributes":[{"name":"есть"}]},
             {"name":"Тип предприятия","attributes":[{"name":"Опт"},{"name":"Розница"}]},
             {"name":"Способы оплаты","attributes":[{"name":"Оплата через банк"}]},
             {"name":"Пустая","attributes":[]},{"name":"","attributes":[{"name":"без группы"}]},
             {"name":"Без атрибутов"}]})",
         false,
         {{Column::Paymethods, "Наличный расчёт | Visa | Оплата через банк"},
          {Column::FirmType, "Опт, Розница"},
          {Column::Services,
           "Цены: Средний чек 700р., Бизнес-ланч 300р.; Wi-Fi: есть; Тип предприятия: Опт, Розница"}}},
        {"postal code on",
         R"({"name_ex":{"primary":"A"},"address":{"postcode":"630099"}})",
         true,
         {{Column::ZIP, "630099"}}},
        {"postal code off",
         R"({"name_ex":{"primary":"A"},"address":{"postcode":"630099"}})",
         false,
         {{Column::ZIP, ""}}},
        {"address: building name before the geometry name; office before the comment",
         R"({"name_ex":{"primary":"A"},"geometry_name":"Красный проспект, 1","address_name":"не то",
             "address":{"building_name":"ТЦ Сан Сити"},"additional_info":{"office":"офис 5"},
             "address_comment":"1 этаж"})",
         false,
         {{Column::StreetAddress, "ТЦ Сан Сити, Красный проспект, 1"}, {Column::AddressNote, "офис 5"}}},
        {"address: the address name and comment stand in",
         R"({"name_ex":{"primary":"A"},"address_name":"Карла Маркса площадь, 7","address_comment":"1 этаж"})",
         false,
         {{Column::StreetAddress, "Карла Маркса площадь, 7"}, {Column::AddressNote, "1 этаж"}}},
        {"address: a building without an address keeps the comma",
         R"({"name_ex":{"primary":"A"},"address":{"building_name":"ТЦ"}})",
         false,
         {{Column::StreetAddress, "ТЦ, "}}},
        {"numbers as their JSON text",
         R"({"name_ex":{"primary":"A"},"point":{"lat":54.98,"lon":82.8973495},"org":{"branch_count":12}})",
         false,
         {{Column::Latitude, "54.98"}, {Column::Longitude, "82.8973495"}, {Column::Filcount, "12"}}},
        {"rubrics in card order; an empty later name keeps its separator",
         R"({"name_ex":{"primary":"A","extension":"студия цветов"},"rubrics":[{"name":""},{"name":"Цветы"},
             "not an object",{"name":""},{"name":"Сувениры / Подарки"}]})",
         false,
         {{Column::FirmDescr, "студия цветов"},
          {Column::Cats, "Цветы |  | Сувениры / Подарки"},
          {Column::MainCat, "Цветы"}}},
        {"text cells are cleaned, the others stand as they are",
         R"({"name_ex":{"primary":"ООО &quot;Роза&quot;;"},"attribute_groups":[
             {"name":"Тип предприятия","attributes":[{"name":"Опт &amp; розница"}]}],
             "contact_groups":[{"contacts":[{"type":"facebook","value":"a;b"}]}]})",
         false,
         {{Column::OrgName, "ООО \"Роза\","},
          {Column::FirmType, "Опт &amp; розница"},
          {Column::Services, "Тип предприятия: Опт &amp; розница"},
          {Column::Facebook, "a;b"}}},
        {"keys of unexpected types read as their text",
         R"({"name_ex":{"primary":42},"rubrics":"Цветы","contact_groups":5,"schedule":[1],"adm_div":{"type":"city"},
             "attribute_groups":{"name":"Способы оплаты"},"point":{"lat":true}})",
         false,
         {{Column::OrgName, "42"},
          {Column::Cats, ""},
          {Column::Telephone, ""},
          {Column::Schedule, ""},
          {Column::AddressLocality, "Новосибирск"},
          {Column::Paymethods, ""},
          {Column::Latitude, "true"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TFirmCard card = ExtractFirmCard(Answer(row.card), Context(row.zip));
        ASSERT_TRUE(card.HasCard);
        ASSERT_FALSE(card.PassedOver);
        EXPECT_EQ(card.Record[Column::ID], QStringLiteral("141265771881838"));
        EXPECT_EQ(card.Record[Column::EmailFromSite], QString());
        EXPECT_EQ(card.Record[Column::InnFromSite], QString());
        ExpectCells(card.Record, row.expected);
    }
}

// The lead cells, and what each makes of a value it cannot take: an empty cell, never a lost firm.
TEST(FirmCard, LeadCells) {
    struct Row {
        const char* name;
        const char* card; // members after "name_ex"
        TCells expected;
    };
    const Row rows[] = {
        {"rating and count as numbers",
         R"("reviews":{"general_rating":4.6,"general_review_count":12,
            "org_rating":3.9,"org_review_count":40})",
         {{Column::Rating, "4.6"}, {Column::ReviewCount, "12"}}},
        {"as texts, a long mean rounded",
         R"("reviews":{"general_rating":"4.6666","general_review_count":"7"})",
         {{Column::Rating, "4.67"}, {Column::ReviewCount, "7"}}},
        {"a whole mean",
         R"("reviews":{"general_rating":5,"general_review_count":1})",
         {{Column::Rating, "5"}, {Column::ReviewCount, "1"}}},
        {"out of range or no number",
         R"("reviews":{"general_rating":7.5,"general_review_count":-3})",
         {{Column::Rating, ""}, {Column::ReviewCount, ""}}},
        {"no rating yet",
         R"("reviews":{"general_rating":0,"general_review_count":0})",
         {{Column::Rating, ""}, {Column::ReviewCount, "0"}}},
        {"texts and objects",
         R"("reviews":{"general_rating":"хорошо","general_review_count":2.5})",
         {{Column::Rating, ""}, {Column::ReviewCount, ""}}},
        {"reviews that are no object",
         R"("reviews":[4.5])",
         {{Column::Rating, ""}, {Column::ReviewCount, ""}}},
        {"a number past any count",
         R"("reviews":{"general_rating":"NaN","general_review_count":1e300})",
         {{Column::Rating, ""}, {Column::ReviewCount, ""}}},
        {"messengers joined, alias before value, url or text when both are missing",
         R"("contact_groups":[{"contacts":[
             {"type":"telegram","value":"https://t.me/rose","alias":"@rose"},
             {"type":"telegram","value":"https://t.me/rose_shop","comment":"заказы"},
             {"type":"whatsapp","value":"https://wa.me/79131234567","text":"+7 913 123-45-67"},
             {"type":"viber","url":"viber://chat?number=%2B79131234567"},
             {"type":"viber","text":"+7 913 765-43-21"}]},{"contacts":[{"type":"whatsapp","value":"wa.me/2"}]}])",
         {{Column::Telegram, "@rose | https://t.me/rose_shop"},
          {Column::WhatsApp, "https://wa.me/79131234567 | wa.me/2"},
          {Column::Viber, "viber://chat?number=%2B79131234567 | +7 913 765-43-21"},
          {Column::Vkontakte, ""}}},
        {"a messenger value as the card gives it, separators and formula prefix included",
         R"("contact_groups":[{"contacts":[{"type":"telegram","value":"=cmd;\"x\"\r\nt.me/a"}]}])",
         {{Column::Telegram, "=cmd;\"x\"\r\nt.me/a"}}},
        {"the district, not the district area; the last one wins",
         R"("adm_div":[{"type":"district_area","name":"Area"},{"type":"district","name":"Центральный"},
             {"type":"city","name":"Новосибирск"},{"type":"district","name":"Октябрьский; район"}])",
         {{Column::District, "Октябрьский, район"}, {Column::AddressLocality, "Новосибирск"}}},
        {"temporarily closed",
         R"("flags":{"temporary_closed":true})",
         {{Column::Status, "временно не работает"}}},
        {"temporarily closed for a known reason",
         R"("flags":{"temporary_closed":{"reason":"opening_soon"}})",
         {{Column::Status, "временно не работает (скоро открытие)"}}},
        {"an unknown reason is not shown",
         R"("flags":{"temporary_closed":{"reason":"unknown"}})",
         {{Column::Status, "временно не работает"}}},
        {"a reason of its own",
         R"("flags":{"temporary_closed":"renovation"})",
         {{Column::Status, "временно не работает (renovation)"}}},
        {"open", R"("flags":{"temporary_closed":false,"photos":true})", {{Column::Status, ""}}},
        {"a deleted firm is closed, whatever its flags",
         R"("flags":{"temporary_closed":true},"dates":{"created_at":"2015-03-12","deleted_at":"2025-08-23T23:12:10.000Z"})",
         {{Column::Status, "закрыта"}, {Column::Created, "12.03.2015"}}},
        {"photos of every album",
         R"("external_content":[{"type":"photo_album","count":3,"subtype":"common"},
             {"type":"photo_album","count":"4"},{"type":"video","count":9},{"type":"photo_album","count":-1},
             {"type":"photo_album"},"x"])",
         {{Column::Photos, "7"}}},
        {"an album of none",
         R"("external_content":[{"type":"photo_album","count":0}])",
         {{Column::Photos, "0"}}},
        {"external content that is no array",
         R"("external_content":{"type":"photo_album","count":3})",
         {{Column::Photos, ""}}},
        {"nothing of it",
         R"("point":{"lat":54.9,"lon":82.9})",
         {{Column::Rating, ""},
          {Column::ReviewCount, ""},
          {Column::Telegram, ""},
          {Column::WhatsApp, ""},
          {Column::Viber, ""},
          {Column::District, ""},
          {Column::Status, ""},
          {Column::Photos, ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString card =
            QStringLiteral(R"({"name_ex":{"primary":"A"},%1})").arg(QString::fromUtf8(row.card));
        const TFirmCard firm = ExtractFirmCard(Answer(card.toUtf8().constData()), Context());
        ASSERT_TRUE(firm.HasCard);
        EXPECT_EQ(firm.Record[Column::OrgName], QStringLiteral("A"));
        ExpectCells(firm.Record, row.expected);
    }
}

TEST(FirmCard, TheDirectorysOwnBranchesArePassedOver) {
    const TFirmCard own = ExtractFirmCard(
        Answer(R"({"name_ex":{"primary":"Офис 2ГИС"},"rubrics":[{"name":"Справочники"}]})"), Context());
    EXPECT_TRUE(own.PassedOver);
    ExpectRecord(own.Record, TRecord{});

    const TFirmCard lowerCase =
        ExtractFirmCard(Answer(R"({"name_ex":{"primary":"Справочник 2гис"}})"), Context());
    EXPECT_FALSE(lowerCase.PassedOver);
    EXPECT_EQ(lowerCase.Record[Column::OrgName], QStringLiteral("Справочник 2гис"));
}

TEST(FirmCard, AnswerWithoutACardGivesTheIdAndRubricOnly) {
    const char* answers[] = {
        R"({"meta":{"api_version":"2.0"},"result":{"total":0,"items":[]}})",
        R"({"meta":{"api_version":"2.0"},"result":{"total":0}})",
        R"({"meta":{"api_version":"2.0"}})",
        R"({"meta":{"api_version":"2.0"},"result":{"items":[null]}})",
        R"("api_version" but no JSON at all)",
    };
    TRecord expected;
    expected[Column::ID] = QStringLiteral("141265771881838");
    expected[Column::MainCat] = QStringLiteral("Цветы");
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        const TFirmCard card = ExtractFirmCard(QString::fromUtf8(answer), Context(true));
        EXPECT_FALSE(card.HasCard);
        EXPECT_FALSE(card.PassedOver);
        EXPECT_EQ(card.Gap, TCardGap::NotFound);
        ExpectRecord(card.Record, expected); // locality and address stay empty as well
        EXPECT_TRUE(card.SiteField.isEmpty());
    }
}

// A card whose record no table would show (its name blank as a table sees it) is no record.
TEST(FirmCard, ACardWithoutANameGivesNoRecord) {
    const std::pair<const char*, TCardGap> rows[] = {
        {R"({"id":"141265771881838_a"})", TCardGap::Nameless},
        {R"({"id":"1","address_name":"ул. Ленина, 1","point":{"lat":55,"lon":82}})", TCardGap::Nameless},
        {R"({"name_ex":{"extension":"кафе"}})", TCardGap::Nameless},
        {R"({"name_ex":{"primary":" \t "}})", TCardGap::Nameless},
        {R"({"name_ex":{"primary":"<b></b>"}})", TCardGap::Nameless},
        {R"({"name_ex":{"primary":"A"}})", TCardGap::None},
        {R"({"name_ex":{"primary":"Офис 2ГИС"}})", TCardGap::None}, // passed over, no loss
    };
    for (const auto& [item, gap] : rows) {
        SCOPED_TRACE(item);
        const TFirmCard card = ExtractFirmCard(Answer(item), Context());
        EXPECT_TRUE(card.HasCard);
        EXPECT_EQ(card.Gap, gap);
    }
    EXPECT_EQ(CardGapReason(TCardGap::NotFound), QStringLiteral("карточка не найдена"));
    EXPECT_EQ(CardGapReason(TCardGap::Nameless), QStringLiteral("карточка без названия"));
}

TEST(FirmCard, SiteFieldIsUncleanedAndSiteCellsAreCleanedWhenSet) {
    TFirmCard card = ExtractFirmCard(Answer(R"({"name_ex":{"primary":"A"},"contact_groups":[{"contacts":[
            {"type":"website","value":"http://a.ru/?x=1&amp;y=2"},{"type":"website","value":"http://b.ru/;c"}]}]})"),
                                     Context());
    EXPECT_EQ(card.SiteField, QStringLiteral("http://a.ru/?x=1&amp;y=2 | http://b.ru/;c"));
    EXPECT_EQ(card.Record[Column::Url], QStringLiteral("http://a.ru/?x=1&y=2 | http://b.ru/,c"));

    SetSiteCells(card.Record, QStringLiteral("a@a.ru;b@b.ru"), QStringLiteral("7707083893"));
    EXPECT_EQ(card.Record[Column::EmailFromSite], QStringLiteral("a@a.ru,b@b.ru"));
    EXPECT_EQ(card.Record[Column::InnFromSite], QStringLiteral("7707083893"));
}

// A real search item of 2018, as the service sent it (pretty-printed), inside an answer frame.
TEST(FirmCard, RealSearchItemGivesTheCellsItShows) {
    const QString item = ReadSample(QStringLiteral("kharkov-2018-homepage-data-EXCERPT2-search-item.txt"));
    ASSERT_FALSE(item.isEmpty());
    const QString answer =
        QStringLiteral(R"({"meta":{"api_version":"2.0.1","code":200},"result":{"total":1,)") + item +
        QStringLiteral("]}}");
    const TFirmCard card = ExtractFirmCard(answer, Context(true));
    ASSERT_TRUE(card.HasCard);

    TRecord expected;
    expected[Column::ID] = QStringLiteral("141265771881838");
    expected[Column::OrgName] = QStringLiteral("ElCars");
    expected[Column::FirmDescr] = QStringLiteral("СТО");
    expected[Column::MainCat] = QStringLiteral("Цветы");
    expected[Column::Cats] =
        QStringLiteral("Авторемонт и техобслуживание (СТО) | Ремонт / обслуживание климатических систем "
                       "автомобиля | Ремонт МКПП | "
                       "Ремонт АКПП | Аппаратная замена масла | Ремонт бензиновых двигателей | Ремонт "
                       "дизельных двигателей | "
                       "Ремонт ходовой части автомобиля | Развал / Схождение | Ремонт автоэлектрики");
    expected[Column::Latitude] = QStringLiteral("50.013211");
    expected[Column::Longitude] = QStringLiteral("36.221284");
    expected[Column::StreetAddress] = QStringLiteral("Шатилова Дача, 4/2");
    expected[Column::AddressLocality] = QStringLiteral("Харьков");
    expected[Column::Telephone] = QStringLiteral("+380 99-347-34-34");
    expected[Column::Email] = QStringLiteral("support@elcars.ua");
    expected[Column::Schedule] =
        QStringLiteral("Пн:09:00-18:00, Вт:09:00-18:00, Ср:09:00-18:00, Чт:09:00-18:00, "
                       "Пт:09:00-18:00, Сб:09:00-14:00, по предварительной записи: пн-сб");
    expected[Column::Paymethods] = QStringLiteral("Расчёт по картам | Наличный расчёт | Оплата через банк");
    expected[Column::ZIP] = QStringLiteral("61145");
    expected[Column::Filcount] = QStringLiteral("1");
    // The lead columns: the branch's own rating and count, the district, the album's photos.
    expected[Column::Rating] = QStringLiteral("5");
    expected[Column::ReviewCount] = QStringLiteral("1");
    expected[Column::District] = QStringLiteral("Шевченковский район");
    expected[Column::Photos] = QStringLiteral("10");
    ExpectRecord(card.Record, expected);
    EXPECT_TRUE(card.SiteField.isEmpty()); // the advert's link is no contact
}

// Cards are read from the answer's bytes; they must give what the decoded text gives, broken
// UTF-8 included (one bad sequence costs a character, not the card).
TEST(FirmCard, AnswerBytesGiveWhatTheirTextGives) {
    const QByteArray valid =
        Answer(R"({"name_ex":{"primary":"Цветы"},"address_name":"ул. Ленина, 1","contact_groups":[]})")
            .toUtf8();
    QByteArray broken = valid;
    broken.replace("Цветы", "Цв\xFF\xC3ты");
    for (const QByteArray& body : {valid, broken, valid.left(60), QByteArray("<html>")}) {
        SCOPED_TRACE(body.left(70).toStdString());
        const TFirmCard fromBytes = ExtractFirmCard(body, Context());
        const TFirmCard fromText = ExtractFirmCard(QString::fromUtf8(body), Context());
        EXPECT_EQ(fromBytes.HasCard, fromText.HasCard);
        ExpectRecord(fromBytes.Record, fromText.Record);
    }
    EXPECT_TRUE(ExtractFirmCard(broken, Context()).HasCard);
}

// The 2013 stubs and the error answer are answers without a card in today's layout.
TEST(FirmCard, OtherRealAnswersReadAsAnswersWithoutACard) {
    for (const char* file : {"mapsapi-firmcard-stub-details-2013.js", "mapsapi-firmcard-stub-list-2013.js",
                             "api2-error-400-paramIsOutsideSet-EXCERPT.txt"}) {
        SCOPED_TRACE(file);
        TJson answer;
        ASSERT_TRUE(ParseJsonLenient(UnwrapStoredAnswer(ReadSample(QString::fromLatin1(file))), answer));
        ASSERT_TRUE(answer.is_object());
        const TFirmCard card = ExtractFirmCard(answer, Context());
        EXPECT_FALSE(card.HasCard);
        EXPECT_FALSE(card.PassedOver);
        TRecord expected;
        expected[Column::ID] = QStringLiteral("141265771881838");
        expected[Column::MainCat] = QStringLiteral("Цветы");
        ExpectRecord(card.Record, expected);
    }
}

TEST(FirmCard, EveryPeerSampleAsRawTextIsReadWithoutFailure) {
    const QDir dir(QStringLiteral(KESTRUNE_PEER_SAMPLES));
    const QStringList files = dir.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString text = ReadSample(file);
        TFirmCard card;
        EXPECT_NO_THROW(card = ExtractFirmCard(text, Context()));
        EXPECT_FALSE(card.HasCard); // none of them is a whole answer as stored
    }
}

namespace {

TJson Fixture30(const char* name) {
    TJson j;
    EXPECT_TRUE(ParseJsonAnswer(ReadAll(QStringLiteral(KESTRUNE_TEST_FIXTURES "/api3/") + name), j)) << name;
    return j;
}

} // namespace

TEST(FirmCard, A30ItemWithItsWholeCardGivesTheCellsOfA20Card) {
    const TItems30 page = ReadItems30(Fixture30("items-page.json"));
    // The building is no firm; the branch given without its card fields is asked for by its id.
    EXPECT_EQ(page.Ids, QStringList({"4504127908731515_9f1cQm2eN0c3G4J5J7G1r7A2", "4504127908731516"}));
    EXPECT_EQ(page.OtherObjects, 1);
    ASSERT_EQ(page.Cards.size(), 2u);
    ASSERT_TRUE(page.Cards[0]);
    EXPECT_FALSE(page.Cards[1]);
    EXPECT_TRUE(page.ContactsGiven);
    const TFirmCard card = ExtractFirmCard(SingleCardAnswer(*page.Cards[0]), Context(true));
    ExpectCells(card.Record,
                {{Column::OrgName, "Орион"},
                 {Column::FirmDescr, "кафе"},
                 {Column::Cats, "Кафе | Кофейни"},
                 {Column::Latitude, "55.732851"},
                 {Column::Longitude, "37.575482"},
                 {Column::StreetAddress, "БЦ Орион, улица Доватора, 9"},
                 {Column::AddressLocality, "Москва"},
                 {Column::AddressNote, "3 этаж"},
                 {Column::ZIP, "119048"},
                 {Column::Telephone, "+7-495-123-45-67"},
                 {Column::Email, "info@orion.example для заказов"},
                 {Column::Url, "http://orion.example"},
                 {Column::Vkontakte, "https://vk.com/orion"}, // no alias: the link
                 {Column::Schedule, "Пн:09:00-18:00, Сб:10:00-14:00,15:00-18:00, по предварительной записи"},
                 {Column::Paymethods, "Наличный расчёт | Оплата картой"},
                 {Column::Services, "Цены: Средний чек 700р."},
                 {Column::Filcount, "3"},
                 {Column::Created, "12.03.2015"},
                 {Column::Updated, "23.08.2025"}});
    EXPECT_EQ(card.SiteField, QStringLiteral("http://orion.example"));

    // A card by id without name_ex: the name is the whole name, nothing is made up of its parts.
    const TJson byId = CardAnswerOf30(Fixture30("byid-without-name-ex.json"));
    ExpectCells(ExtractFirmCard(byId, Context()).Record, {{Column::OrgName, "Здоровье, аптека"},
                                                          {Column::FirmDescr, ""},
                                                          {Column::Cats, "Аптеки"},
                                                          {Column::Created, "02.11.2019"},
                                                          {Column::Updated, ""}});
    EXPECT_TRUE(ReadItems30(Fixture30("nothing-found.json")).Ids.isEmpty());
}

TEST(FirmCard, A30ItemsLinksWithoutAnAliasOrAValueTakeItsUrlAndAnAliasWins) {
    const TJson item = {{"id", "1"},
                        {"type", "branch"},
                        {"contact_groups",
                         {{{"contacts",
                            {{{"type", "website"}, {"text", "a.example"}, {"url", "http://a.example"}},
                             {{"type", "instagram"},
                              {"value", "https://instagram.com/a"},
                              {"url", "https://instagram.com/a"},
                              {"alias", "a"}},
                             {{"type", "odnoklassniki"}, {"value", "https://ok.ru/a"}},
                             {{"type", "phone"}, {"text", "+7 1"}, {"url", "tel:+71"}}}}}}}};
    const TRecord r = ExtractFirmCard(SingleCardAnswer(CardOfItem30(item)), Context()).Record;
    ExpectCells(r, {{Column::Url, "http://a.example"},
                    {Column::Instagram, "a"},
                    {Column::OK, "https://ok.ru/a"},
                    {Column::Telephone, "+7 1"}});
}
