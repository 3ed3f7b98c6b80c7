#pragma once
// Where a console keeps its files when it starts: one rule for the window and kestrune-cli.

#include <QString>

struct TDataDirChoice {
    QString Dir;          // the data directory, absolute
    bool PerUser = false; // the user's application data folder, not a --data-dir or a portable copy
    // Not empty when the per-user folder cannot be created or written: the one sentence a console
    // shows before it ends without starting anything.
    QString Problem;
};

// The data directory: `given` (--data-dir) as it stands, checked later by whoever writes there;
// else the executable's folder when files can be written there (a portable copy) and it is not a
// system program folder (an installed program run by root must not litter /usr/bin); else
// `userDir`, created here if missing.
TDataDirChoice ChooseDataDir(const QString& given, const QString& exeDir, const QString& userDir);

// The same with this process's executable folder and the user's folder.
TDataDirChoice ChooseDataDir(const QString& given);

// The user's application data folder: "kestrune" in the XDG data home (~/.local/share), the
// same for both programs.
QString UserDataDir();

// The rule as --help states it.
QString DataDirRuleText();
