#pragma once
// Failures are exceptions carrying a UTF-8 message and a kind. The kind is set where the
// failure arises, so that whoever reports it decides on the kind, never on words in the text.

#include <QString>
#include <exception>
#include <stdexcept>

inline QString ErrorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

enum class TFailureKind {
    Other,
    NoConnection,   // name not resolved, connection refused or timed out: the network advice applies
    TimedOut,       // a request that was under way stalled or ran over its time
    Status,         // an HTTP error status
    BrokenResponse, // not a catalog answer at all
    ServiceError,   // the catalog's own error answer
    KeyRefused,     // the catalog's error answer for a missing, wrong or blocked key
};

class TFailure : public std::runtime_error {
public:
    explicit TFailure(const QString& message, TFailureKind kind = TFailureKind::Other)
        : std::runtime_error(message.toStdString()), kind_(kind) {}
    TFailureKind Kind() const { return kind_; }

private:
    TFailureKind kind_;
};

// The kind of any exception: Other for those that are no TFailure.
inline TFailureKind FailureKindOf(const std::exception& e) {
    const auto* f = dynamic_cast<const TFailure*>(&e);
    return f ? f->Kind() : TFailureKind::Other;
}

// How a job or a loader ended its last step, as its console shows it.
struct TOutcome {
    bool Failed = false;
    TFailureKind Kind = TFailureKind::Other;
    int Status = 0; // the HTTP status of a Status failure
    QString Message;

    static TOutcome Success() { return {}; }
    static TOutcome Failure(const QString& message, TFailureKind kind = TFailureKind::Other, int status = 0) {
        return {true, kind, status, message};
    }
    // The line shown after "Ошибка: ".
    QString LogText() const { return QStringLiteral("ERROR_") + Message; }
};
