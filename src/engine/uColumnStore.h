#pragma once
// The job's records kept column by column: 31 columns, record i is the i-th cell of each.
// Written only by the job's thread; read on that thread or while it waits.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <map>

enum TColumn {
    colID,
    colOrgName,
    colFirmDescr,
    colMainCat,
    colCats,
    colLatitude,
    colLongitude,
    colStreetAddress,
    colAddressLocality,
    colTelephone,
    colFaxNumber,
    colUrl,
    colEmail,
    colEmailFromSite,
    colInnFromSite,
    colSchedule,
    colPaymethods,
    colAddressNote,
    colZIP,
    colFilcount,
    colServices,
    colFacebook,
    colInstagram,
    colTwitter,
    colVkontakte,
    colYoutube,
    colGoogle,
    colOK,
    colFirmType,
    colCreated,
    colUpdated,
    kColumnCount
};

using TRecord = std::array<QString, kColumnCount>;

// One column's cells as the legacy code page's bytes, one byte a character, end to end: a long
// run holds hundreds of thousands of records, and a string object per cell cost more than twice
// the text. The rare cell that the code page cannot carry is also kept whole, so every cell
// reads back exactly as it was appended. Blocks of a deque grow without copying or slack.
class TTextColumn {
public:
    qsizetype size() const { return qsizetype(ends_.size()); }
    bool isEmpty() const { return ends_.empty(); }
    // The cell at `i`; empty text when there is none.
    QString value(qsizetype i) const;
    QString operator[](qsizetype i) const { return value(i); }
    QString first() const { return value(0); }
    QString last() const { return value(size() - 1); }
    qsizetype indexOf(const QString& text) const;
    QStringList toList() const;

    // Reading the cells in order, each as a new string.
    class const_iterator {
    public:
        const_iterator(const TTextColumn* column, qsizetype i) : column_(column), i_(i) {}
        QString operator*() const { return column_->value(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

    private:
        const TTextColumn* column_;
        qsizetype i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // The cell's length in characters as stored (its bytes in the code page).
    qsizetype byteSize(qsizetype i) const;
    qsizetype totalBytes() const { return qsizetype(bytes_.size()); }
    // Appends the cell in the code page as the text files write it ('?' for what it lacks).
    void appendBytesTo(qsizetype i, QByteArray& out) const;

    void append(const QString& text);
    void removeLast();
    void clear();

private:
    std::deque<char> bytes_;
    std::deque<quint32> ends_;                // end of each cell in bytes_
    std::map<qsizetype, QString> exactCells_; // cells the code page would change
};

struct TColumnStore {
    TTextColumn Data_ID, Data_OrgName, Data_firmDescr, Data_MainCat, Data_Cats, Data_latitude, Data_longitude,
        Data_streetAddress, Data_addressLocality, Data_telephone, Data_faxNumber, Data_url, Data_email,
        Data_emailfromsite, Data_Innfromsite, Data_schedule, Data_paymethods, Data_addressNote, Data_ZIP,
        Data_filcount, Data_services, Data_Facebook, Data_Instagram, Data_Twitter, Data_Vkontakte,
        Data_Youtube, Data_Google, Data_OK, Data_firmType, Data_Created, Data_Updated;

    // The columns in declaration order (index = TColumn).
    std::array<TTextColumn*, kColumnCount> Columns();
    std::array<const TTextColumn*, kColumnCount> Columns() const;

    // Appends a whole record in one step, so the columns never go out of step.
    void AppendRecord(const TRecord& record);
    qsizetype RecordCount() const { return Data_ID.size(); }
    void Clear();
};
