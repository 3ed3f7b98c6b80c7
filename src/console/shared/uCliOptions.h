#pragma once
// The command line of kestrune-cli: parsed into plain options, so that parsing is tested
// without running anything. Options are "--name", "--name VALUE" or "--name=VALUE".

#include <QString>
#include <QStringList>

struct TCliOptions {
    bool Help = false;
    QString DataDir; // empty: the executable's directory
    bool RefreshCities = false;
    bool RefreshRubrics = false;

    bool HasCommand() const { return RefreshCities || RefreshRubrics; }
};

// Parses the arguments that follow the program name. On a mistake returns false and says
// what is wrong in `error`; `options` then holds what was read up to it.
bool ParseCliArguments(const QStringList& args, TCliOptions& options, QString& error);

// The text printed for --help and after a mistake.
QString CliUsage();
