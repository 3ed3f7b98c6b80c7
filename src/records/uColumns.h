#pragma once
// The record's columns, and the one table of how the result tables write them: their cells in
// file order, each with its header, the option it needs and its type in the workbook. The
// writers, the reader of a table back and the workbook all go by that table, so a cell's place,
// header and option are set here and nowhere else.

#include <QString>
#include <array>
#include <cstddef>

// The order is the store's; the tables have an order of their own (kTableColumns).
enum class Column {
    ID,
    OrgName,
    FirmDescr,
    MainCat,
    Cats,
    Latitude,
    Longitude,
    StreetAddress,
    AddressLocality,
    Telephone,
    FaxNumber,
    Url,
    Email,
    EmailFromSite,
    InnFromSite,
    Schedule,
    Paymethods,
    AddressNote,
    ZIP,
    Filcount,
    Services,
    Facebook,
    Instagram,
    Twitter,
    Vkontakte,
    Youtube,
    Google,
    OK,
    FirmType,
    Created,
    Updated,
    // The lead columns, in the tables only with TTableOptions::ExtraColumns.
    Rating,
    ReviewCount,
    Telegram,
    WhatsApp,
    Viber,
    District,
    Status,
    Photos,
};
inline constexpr int kColumnCount = int(Column::Photos) + 1;

// One firm's cells, one a column.
struct TRecord {
    std::array<QString, kColumnCount> Cells;
    QString& operator[](Column c) { return Cells[std::size_t(c)]; }
    const QString& operator[](Column c) const { return Cells[std::size_t(c)]; }
};

// The options that add columns; they do not change during a run.
struct TTableOptions {
    bool EmailFromSites = false;
    bool InnFromSites = false;
    bool PostalCodes = false;
    // The lead columns (rating, reviews, messengers, district, status, photos); off, a table is
    // exactly what versions before them wrote.
    bool ExtraColumns = false;
};

// How a table cell is made from its column.
enum class TCellForm {
    Text,
    Id,           // "'" first, so that a spreadsheet keeps the long number as text
    Address,      // the street, then ", " and the address note when there is one
    MobilePhones, // the telephone column split in two (SplitPhonesCell); the mobile cell comes first
    OtherPhones,
    Fax, // the final table opens it with a space
};

// How the workbook writes a column's cells.
enum class TSheetType { Text, Id, Number, Date, Site, Mail };

struct TTableColumn {
    Column Source;
    const char16_t* Header;
    bool TTableOptions::*Option; // the option without which the tables leave the column out; null: always
    TCellForm Form;
    TSheetType Sheet;
};

// Both tables, current.csv and the final one, have these columns in this order.
inline constexpr TTableColumn kTableColumns[] = {
    {Column::ID, u"ID", nullptr, TCellForm::Id, TSheetType::Id},
    {Column::Filcount, u"Филиалов", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::FirmType, u"Тип (опт/розн/произв/ИМ)", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::OrgName, u"Название", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::FirmDescr, u"Описание", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::MainCat, u"Рубрика", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Cats, u"Подрубрики", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::AddressLocality, u"Город", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::StreetAddress, u"Адрес", nullptr, TCellForm::Address, TSheetType::Text},
    {Column::Telephone, u"Мобильные", nullptr, TCellForm::MobilePhones, TSheetType::Text},
    {Column::Telephone, u"Немобильные", nullptr, TCellForm::OtherPhones, TSheetType::Text},
    {Column::FaxNumber, u"Факсы", nullptr, TCellForm::Fax, TSheetType::Text},
    {Column::Url, u"Сайт", nullptr, TCellForm::Text, TSheetType::Site},
    {Column::Facebook, u"Facebook", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Instagram, u"Instagram", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Twitter, u"Twitter", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Vkontakte, u"Vkontakte", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Youtube, u"Youtube", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Google, u"Google+", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::OK, u"Одноклассники", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Email, u"Email", nullptr, TCellForm::Text, TSheetType::Mail},
    {Column::EmailFromSite, u"Email с сайта компании", &TTableOptions::EmailFromSites, TCellForm::Text,
     TSheetType::Mail},
    {Column::InnFromSite, u"ИНН с сайта компании", &TTableOptions::InnFromSites, TCellForm::Text,
     TSheetType::Text},
    {Column::Latitude, u"Широта", nullptr, TCellForm::Text, TSheetType::Number},
    {Column::Longitude, u"Долгота", nullptr, TCellForm::Text, TSheetType::Number},
    {Column::Paymethods, u"Оплата", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Schedule, u"График работы", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Services, u"Услуги", nullptr, TCellForm::Text, TSheetType::Text},
    {Column::Created, u"Дата создания", nullptr, TCellForm::Text, TSheetType::Date},
    {Column::Updated, u"Дата обновления", nullptr, TCellForm::Text, TSheetType::Date},
    {Column::Rating, u"Рейтинг", &TTableOptions::ExtraColumns, TCellForm::Text, TSheetType::Number},
    {Column::ReviewCount, u"Отзывов", &TTableOptions::ExtraColumns, TCellForm::Text, TSheetType::Number},
    {Column::Telegram, u"Telegram", &TTableOptions::ExtraColumns, TCellForm::Text, TSheetType::Text},
    {Column::WhatsApp, u"WhatsApp", &TTableOptions::ExtraColumns, TCellForm::Text, TSheetType::Text},
    {Column::Viber, u"Viber", &TTableOptions::ExtraColumns, TCellForm::Text, TSheetType::Text},
    {Column::District, u"Район", &TTableOptions::ExtraColumns, TCellForm::Text, TSheetType::Text},
    {Column::Status, u"Статус", &TTableOptions::ExtraColumns, TCellForm::Text, TSheetType::Text},
    {Column::Photos, u"Фото", &TTableOptions::ExtraColumns, TCellForm::Text, TSheetType::Number},
    {Column::ZIP, u"Индекс", &TTableOptions::PostalCodes, TCellForm::Text, TSheetType::Text},
};

// The lists that the tables' count check holds to one length each, in the order its failure line
// gives their lengths.
inline constexpr std::array<Column, 20> kCheckedColumns = {
    Column::ID,       Column::OrgName,         Column::StreetAddress, Column::AddressNote, Column::MainCat,
    Column::Cats,     Column::AddressLocality, Column::Telephone,     Column::FaxNumber,   Column::Url,
    Column::Facebook, Column::Instagram,       Column::Twitter,       Column::Vkontakte,   Column::Email,
    Column::Latitude, Column::Longitude,       Column::Paymethods,    Column::Schedule,    Column::Services};

// Whether the tables written with `options` have the column.
inline bool TableHasColumn(const TTableOptions& options, const TTableColumn& column) {
    return !column.Option || options.*column.Option;
}

// Every column reaches the tables, the address note through the address cell: a column added to
// the store without a cell would be lost on every save.
constexpr bool EveryColumnHasACell() {
    for (int c = 0; c < kColumnCount; ++c) {
        bool found = Column(c) == Column::AddressNote;
        for (const TTableColumn& cell : kTableColumns)
            found = found || cell.Source == Column(c);
        if (!found)
            return false;
    }
    return true;
}
static_assert(EveryColumnHasACell());
