#include "records/uLeadFilter.h"

#include <gtest/gtest.h>

namespace {

// A firm with a landline, a site, an e-mail found on its site and a rating; `with` adds to it.
TRecord Firm(std::initializer_list<std::pair<Column, QString>> with = {}) {
    TRecord r;
    r[Column::ID] = QStringLiteral("1");
    r[Column::OrgName] = QStringLiteral("Роза");
    r[Column::Telephone] = QStringLiteral("+7 (383) 209-01-23");
    r[Column::Url] = QStringLiteral("http://la-rose.ru");
    r[Column::EmailFromSite] = QStringLiteral("shop@la-rose.ru");
    r[Column::Rating] = QStringLiteral("4.5");
    for (const auto& [column, value] : with)
        r[column] = value;
    return r;
}

TLeadFilter Filter(const QStringList& kinds, double minRating = std::numeric_limits<double>::quiet_NaN()) {
    TLeadFilter f;
    f.OnlyWith = kinds;
    f.MinRating = minRating;
    return f;
}

} // namespace

TEST(LeadFilter, EachKindACombinationAndTheRatingThreshold) {
    const struct {
        const char* name;
        TRecord firm;
        TLeadFilter filter;
        bool passes;
    } rows[] = {
        {"no filter", TRecord{}, {}, true},
        {"a landline is a phone", Firm(), Filter({"phone"}), true},
        {"a landline is no mobile", Firm(), Filter({"mobile"}), false},
        {"a mobile, as the tables tell it", Firm({{Column::Telephone, "8-913-123-45-67 | 209-01-23"}}),
         Filter({"mobile", "phone"}), true},
        {"empty numbers are no phone", Firm({{Column::Telephone, " | "}}), Filter({"phone"}), false},
        {"an e-mail from its site counts", Firm(), Filter({"email"}), true},
        {"so does the card's", Firm({{Column::EmailFromSite, ""}, {Column::Email, "a@b.ru"}}),
         Filter({"email"}), true},
        {"no e-mail at all", Firm({{Column::EmailFromSite, " "}}), Filter({"email"}), false},
        {"a site", Firm(), Filter({"site"}), true},
        {"no messenger", Firm(), Filter({"messenger"}), false},
        {"any of the three messengers", Firm({{Column::Viber, "+7 913 000-00-00"}}), Filter({"messenger"}),
         true},
        {"every kind named, one missing", Firm({{Column::WhatsApp, "wa.me/1"}}),
         Filter({"phone", "email", "site", "messenger", "mobile"}), false},
        {"every kind named, all there",
         Firm({{Column::WhatsApp, "wa.me/1"}, {Column::Telephone, "+7-913-000-00-00"}}),
         Filter({"phone", "email", "site", "messenger", "mobile"}), true},
        {"the threshold itself passes", Firm(), Filter({}, 4.5), true},
        {"below it", Firm({{Column::Rating, "4.49"}}), Filter({}, 4.5), false},
        {"no rating with a threshold", Firm({{Column::Rating, ""}}), Filter({}, 0), false},
        {"no rating without one", Firm({{Column::Rating, ""}}), Filter({"site"}), true},
        {"kinds and a threshold", Firm(), Filter({"site", "phone"}, 4), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PassesLeadFilter(row.firm, row.filter), row.passes);
    }
}

TEST(LeadFilter, KindsAndThresholdsAreReadOrRefused) {
    QStringList kinds;
    QString error;
    ASSERT_TRUE(ParseLeadKinds(QStringLiteral(" Site, phone,,PHONE , messenger"), kinds, error));
    EXPECT_EQ(kinds, (QStringList{"phone", "site", "messenger"})) << "each once, in the kinds' order";
    EXPECT_FALSE(ParseLeadKinds(QStringLiteral("phone, fax"), kinds, error));
    EXPECT_TRUE(error.contains("\"fax\"")) << error.toStdString();
    ASSERT_TRUE(ParseLeadKinds(QString(), kinds, error));
    EXPECT_TRUE(kinds.isEmpty());

    double rating = -1;
    EXPECT_TRUE(ParseMinRating(QStringLiteral("4,5"), rating));
    EXPECT_DOUBLE_EQ(rating, 4.5);
    for (const char* bad : {"", "5.1", "-1", "хорошо", "nan", "inf"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseMinRating(QString::fromUtf8(bad), rating));
    }
    EXPECT_EQ(LeadFilterText(Filter({"phone", "site"}, 4.5)), "только с: phone, site; рейтинг от 4.5");
    EXPECT_EQ(MinRatingText(Filter({})), "");
}
