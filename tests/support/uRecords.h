#pragma once
// Records for the table tests: a firm with only its id and name set.

#include "records/uColumnStore.h"

inline TRecord Firm(const QString& id, const QString& name) {
    TRecord r;
    r[Column::ID] = id;
    r[Column::OrgName] = name;
    return r;
}
