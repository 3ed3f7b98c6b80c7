#include "console/cli/uHeadlessConsole.h"

#include "console/shared/uRunCommands.h"

THeadlessConsole::THeadlessConsole(QObject* parent) : QObject(parent) {
    resumeTimer_.setSingleShot(true);
    connect(&resumeTimer_, &QTimer::timeout, this, &THeadlessConsole::ResumeTimerTimer);
}

void THeadlessConsole::StartJob(TScraper* job) {
    current_ = job;
    clock_.start();
    job->SetConsole(this);
    job->start();
}

TRunStatus THeadlessConsole::Status() const {
    return RunStatusOf(current_, clock_.isValid() ? clock_.elapsed() : 0, stagePos_, stageMax_, workPos_,
                       workMax_, resumeTimer_.isActive() ? resumeTimer_.remainingTime() : 0);
}

void THeadlessConsole::PauseCommand() {
    PauseOrResumeJob(current_, resumeTimer_);
}

void THeadlessConsole::StopCommand() {
    if (StopJob(current_)) {
        SetWorkBar(0, workMax_, QString());
        SetStageBar(0, stageMax_, QString());
    }
}

void THeadlessConsole::ResumeTimerTimer() {
    ResumeJobOnTimer(current_, resumeTimer_);
}

void THeadlessConsole::AppendLog(const QString& line) {
    lines_.Append(line);
    if (OnLine)
        OnLine(line);
}

void THeadlessConsole::SaveLog(const QString& path, const QStringList& extraLines) {
    lines_.Save(path, extraLines);
}

void THeadlessConsole::SetWorkBar(int position, int maximum, const QString& hint) {
    workPos_ = position;
    workMax_ = maximum;
    workHint_ = hint;
}

void THeadlessConsole::SetStageBar(int position, int maximum, const QString& hint) {
    stagePos_ = position;
    stageMax_ = maximum;
    stageHint_ = hint;
}

void THeadlessConsole::ArmResumeTimer(int ms) {
    resumeTimer_.setInterval(ms);
    resumeTimer_.start();
}

void THeadlessConsole::OpenResultTable(const QString& path) {
    opened_ << path;
    if (OnOpenDocument)
        OnOpenDocument(path);
}

void THeadlessConsole::RunEnded(TScraper* job) {
    if (OnRunEnded)
        OnRunEnded(job);
    if (current_ == job)
        current_ = nullptr;
    emit runEnded();
}
