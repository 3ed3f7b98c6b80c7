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
    ProgramFault,   // a fault of the program itself: handed to the crash reporter
};

class TFailure : public std::runtime_error {
public:
    explicit TFailure(const QString& message, TFailureKind kind = TFailureKind::Other)
        : std::runtime_error(message.toStdString()), kind_(kind) {}
    // The service's own error answer, with its error type and the request parameter it names, as
    // the answer gives them (either may be empty).
    TFailure(const QString& message, TFailureKind kind, const QString& errorType, const QString& parameter)
        : std::runtime_error(message.toStdString()), kind_(kind), errorType_(errorType),
          parameter_(parameter) {}
    TFailureKind Kind() const { return kind_; }
    const QString& ErrorType() const { return errorType_; }
    const QString& Parameter() const { return parameter_; }

private:
    TFailureKind kind_;
    QString errorType_, parameter_;
};

// The kind of any exception: Other for those that are no TFailure.
inline TFailureKind FailureKindOf(const std::exception& e) {
    const auto* f = dynamic_cast<const TFailure*>(&e);
    return f ? f->Kind() : TFailureKind::Other;
}

// What a failed request calls for. Decided by the failure's kind (and an HTTP status) in one
// place, so that the reports, the pauses and the proxy switches never read a message's words.
struct TFailurePolicy {
    bool Shown = true;            // an "Ошибка: " line (a broken response is retried silently)
    bool ServerAdvice = false;    // the lines about the service's internal error and a later try
    bool NetworkAdvice = false;   // the advice about the network and the antivirus
    bool Pause = false;           // the five-second pause after the report
    bool ProxySwitchNow = false;  // with proxies in turn: the next one at once, not after three
    bool Outage = false;          // the service cannot be reached at all: waited out
    bool KeyRefused = false;      // the key may be stale: fetched again once
    bool CrashReport = false;     // a fault of the program: to the crash reporter, no retry wait
    bool PageSizeRefused = false; // the service refuses the page size asked: smaller pages may pass
};

// The request parameter a failure says the service refused: the one its error answer names. An
// error of another type refuses none; only an answer that names no parameter of a parameter error
// (or gives no type at all) leaves the message's words to go by.
inline QString RefusedParameterOf(const std::exception& e) {
    const auto* f = dynamic_cast<const TFailure*>(&e);
    if (!f || f->Kind() != TFailureKind::ServiceError)
        return {};
    if (!f->Parameter().isEmpty())
        return f->Parameter();
    if (!f->ErrorType().isEmpty() && !f->ErrorType().startsWith(QLatin1String("param")))
        return {};
    return ErrorText(e).contains(QLatin1String("page_size")) ? QStringLiteral("page_size") : QString();
}

inline TFailurePolicy FailurePolicy(TFailureKind kind, int httpStatus, const QString& refusedParameter = {}) {
    TFailurePolicy p;
    switch (kind) {
    case TFailureKind::BrokenResponse:
        p.Shown = false;
        break;
    case TFailureKind::NoConnection:
        p.NetworkAdvice = true;
        p.Outage = true;
        break;
    case TFailureKind::Status:
        p.ServerAdvice = httpStatus == 500;
        p.ProxySwitchNow = httpStatus == 403 || httpStatus == 429;
        p.Pause = true;
        break;
    case TFailureKind::KeyRefused:
        p.KeyRefused = true;
        p.Pause = true;
        break;
    case TFailureKind::ProgramFault:
        p.CrashReport = true;
        break;
    case TFailureKind::ServiceError:
        p.Pause = true;
        p.PageSizeRefused = refusedParameter == QLatin1String("page_size");
        break;
    case TFailureKind::Other:
    case TFailureKind::TimedOut:
        p.Pause = true;
        break;
    }
    return p;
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

inline TFailurePolicy FailurePolicy(const TOutcome& outcome) {
    return FailurePolicy(outcome.Kind, outcome.Status);
}
