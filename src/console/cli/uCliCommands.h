#pragma once
// The commands of kestrune-cli, run on the calling thread, which must own a Qt application:
// each loader's notifications are served by a local event loop until the loader has ended.

#include "console/cli/uCliOptions.h"
#include "console/cli/uHeadlessLists.h"
#include "service/uSettings.h"

// Runs the list refreshes that `options` asks for (cities first), each to its end, with
// `views` as the console. Returns the exit status: 0 when every refresh succeeded, else 1; 130 or
// 143 when Ctrl+C or SIGTERM stopped it (its request under way too).
int RunCliCommands(const TCliOptions& options, const TAppSettings& app, THeadlessLists& views);
