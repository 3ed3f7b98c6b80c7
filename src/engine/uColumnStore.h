#pragma once
// The job's records kept column by column: 31 lists, record i is the i-th string of each.
// Written only by the job's thread; read on that thread or while it waits.

#include <QString>
#include <QStringList>
#include <array>

enum TColumn {
    colID, colOrgName, colFirmDescr, colMainCat, colCats, colLatitude, colLongitude, colStreetAddress,
    colAddressLocality, colTelephone, colFaxNumber, colUrl, colEmail, colEmailFromSite, colInnFromSite,
    colSchedule, colPaymethods, colAddressNote, colZIP, colFilcount, colServices, colFacebook, colInstagram,
    colTwitter, colVkontakte, colYoutube, colGoogle, colOK, colFirmType, colCreated, colUpdated,
    kColumnCount
};

using TRecord = std::array<QString, kColumnCount>;

struct TColumnStore {
    QStringList Data_ID, Data_OrgName, Data_firmDescr, Data_MainCat, Data_Cats, Data_latitude, Data_longitude,
        Data_streetAddress, Data_addressLocality, Data_telephone, Data_faxNumber, Data_url, Data_email,
        Data_emailfromsite, Data_Innfromsite, Data_schedule, Data_paymethods, Data_addressNote, Data_ZIP,
        Data_filcount, Data_services, Data_Facebook, Data_Instagram, Data_Twitter, Data_Vkontakte, Data_Youtube,
        Data_Google, Data_OK, Data_firmType, Data_Created, Data_Updated;

    // The lists in declaration order (index = TColumn).
    std::array<QStringList*, kColumnCount> Columns();
    std::array<const QStringList*, kColumnCount> Columns() const;

    // Appends a whole record in one step, so the lists never go out of step.
    void AppendRecord(const TRecord& record);
    qsizetype RecordCount() const { return Data_ID.size(); }
    void Clear();
};
