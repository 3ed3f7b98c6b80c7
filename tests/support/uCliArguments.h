#pragma once
// What the command-line tests check of a refused command line.

#include "console/cli/uCliOptions.h"

#include <gtest/gtest.h>

// The arguments are refused with an error that names `inError`.
inline void ExpectArgumentsRefused(const QStringList& args, const char* inError) {
    TCliOptions o;
    QString error;
    EXPECT_FALSE(ParseCliArguments(args, o, error));
    EXPECT_TRUE(error.contains(QString::fromUtf8(inError))) << error.toStdString();
}
