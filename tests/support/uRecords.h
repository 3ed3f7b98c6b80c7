#pragma once
// Records for the table tests: a firm with only its id and name set.

#include "uColumnStore.h"

inline TRecord Firm(const QString& id, const QString& name) {
    TRecord r;
    r[colID] = id;
    r[colOrgName] = name;
    return r;
}
