#include "uColumnStore.h"

std::array<QStringList*, kColumnCount> TColumnStore::Columns() {
    return {&Data_ID, &Data_OrgName, &Data_firmDescr, &Data_MainCat, &Data_Cats, &Data_latitude, &Data_longitude,
            &Data_streetAddress, &Data_addressLocality, &Data_telephone, &Data_faxNumber, &Data_url, &Data_email,
            &Data_emailfromsite, &Data_Innfromsite, &Data_schedule, &Data_paymethods, &Data_addressNote, &Data_ZIP,
            &Data_filcount, &Data_services, &Data_Facebook, &Data_Instagram, &Data_Twitter, &Data_Vkontakte,
            &Data_Youtube, &Data_Google, &Data_OK, &Data_firmType, &Data_Created, &Data_Updated};
}

std::array<const QStringList*, kColumnCount> TColumnStore::Columns() const {
    auto cols = const_cast<TColumnStore*>(this)->Columns();
    std::array<const QStringList*, kColumnCount> out{};
    for (int i = 0; i < kColumnCount; ++i)
        out[i] = cols[i];
    return out;
}

void TColumnStore::AppendRecord(const TRecord& record) {
    auto cols = Columns();
    for (int i = 0; i < kColumnCount; ++i)
        cols[i]->append(record[i]);
}

void TColumnStore::Clear() {
    for (QStringList* c : Columns())
        c->clear();
}
