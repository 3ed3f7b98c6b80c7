#pragma once
// What the window remembers between starts, in window.ini beside the selection files: its options,
// its tab, its place and size, the rubric bank, and "не открывать таблицу". UI thread only.

#include "records/uLeadFilter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct TWindowState {
    bool RetrieveZIP = false;
    bool RetrieveEmailFromSite = false;
    bool RetrieveINNFromSite = false;
    int PageLimit = 10;
    // The lead filters; none when window.ini has never held them (kestrune.ini's [output] then).
    std::optional<TLeadFilter> LeadFilter;
    int Tab = 0;
    QByteArray Geometry; // empty: never saved
    QStringList Bank;
    bool DontOpenTable = false;
};

TWindowState ReadWindowState(const QString& dataDir);
// False when window.ini could not be written.
bool WriteWindowState(const QString& dataDir, const TWindowState& state);
