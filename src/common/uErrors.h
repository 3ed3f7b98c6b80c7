#pragma once
// Failures are exceptions carrying a UTF-8 message; these helpers move between the two.

#include <QString>
#include <exception>
#include <stdexcept>

inline QString ErrorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

class TFailure : public std::runtime_error {
public:
    explicit TFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
};
