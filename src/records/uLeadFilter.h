#pragma once
// Lead filters: a run writes a firm's row only when it has the kinds of contact the operator
// needs and, with a threshold, a rating high enough. Pure functions on a record's cells.

#include "records/uColumns.h"
#include "service/uSettings.h"

#include <QString>
#include <QStringList>
#include <limits>

struct TLeadFilter {
    // Kinds the row must have each of, spelled as LeadKindNames() does; empty: any row.
    QStringList OnlyWith;
    // The least rating a row may have; NaN: no threshold. With one, a firm without a rating is dropped.
    double MinRating = std::numeric_limits<double>::quiet_NaN();

    bool HasMinRating() const { return MinRating == MinRating; }
    bool IsSet() const { return !OnlyWith.isEmpty() || HasMinRating(); }
    bool operator==(const TLeadFilter& other) const {
        return OnlyWith == other.OnlyWith &&
               (HasMinRating() ? other.MinRating == MinRating : !other.HasMinRating());
    }
};

// The kinds are LeadKindNames(): phone (any number), mobile, email (the card's or the sites'),
// site, messenger (Telegram, WhatsApp or Viber).
// A comma list of kinds in any letter case, blanks ignored, each kept once in the order of
// LeadKindNames(); false with `error` naming the first word that is no kind.
bool ParseLeadKinds(const QString& text, QStringList& kinds, QString& error);
// A threshold as a setting or a flag writes it ("4.5", "4,5"), 0 to 5; false for anything else.
bool ParseMinRating(const QString& text, double& rating);
// The threshold as run.ini and the log write it: "4.5"; empty without one.
QString MinRatingText(const TLeadFilter& filter);

bool PassesLeadFilter(const TRecord& record, const TLeadFilter& filter);

// "только с: phone, email; рейтинг от 4.5", for the run's log.
QString LeadFilterText(const TLeadFilter& filter);
