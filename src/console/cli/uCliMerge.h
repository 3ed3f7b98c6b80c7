#pragma once
// kestrune-cli --merge: tables of separate runs read, merged by firm ID and written as one.
// Runs on the calling thread; needs no event loop.

#include "console/cli/uCliOptions.h"
#include "service/uSettings.h"

#include <functional>

using TPrintFn = std::function<void(const QString&)>;

// Reads every input (all of them, so that every refused file is named), merges them and writes
// the output table and, with app.Workbook, its workbook. What it did goes to `out`, what failed
// to `err`. Returns the exit status: 0 written, 2 an input refused, 1 the output not written.
int RunMergeCommand(const TCliOptions& options, const TAppSettings& app, const TPrintFn& out,
                    const TPrintFn& err);
