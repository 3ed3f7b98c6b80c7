/*
 * Runs a job without a window: log lines, bar states and opened paths are kept in memory, and
 * lines, documents and run ends are also passed to callbacks when these are set. StartJob makes a
 * job the current one, the pause and stop commands and the resume timer act on it until it has
 * ended, and RunEnded lets go of it.
 */
#include "uHeadlessConsole.h"

#include "uTextFile.h"
#include "uTime.h"

THeadlessConsole::THeadlessConsole(QObject* parent) : QObject(parent) {
    resumeTimer_.setSingleShot(true);
    connect(&resumeTimer_, &QTimer::timeout, this, &THeadlessConsole::ResumeTimerTimer);
}

// The job becomes current and gets its console before it starts, so its first notifications
// already find both in place.
void THeadlessConsole::StartJob(TScraper* job) {
    current_ = job;
    job->SetConsole(this);
    job->start();
}

void THeadlessConsole::PauseCommand() {
    if (!current_ || current_->HasEnded())
        return;
    if (current_->IsPaused()) {
        current_->Resume();
        AppendLog(StampedLine(QStringLiteral(": Отключаем паузу, продолжаем работу")));
    } else {
        current_->Pause();
        AppendLog(StampedLine(QStringLiteral(": Включаем паузу")));
        // An automatic resume armed earlier would otherwise end the pause just asked for.
        resumeTimer_.stop();
    }
}

void THeadlessConsole::StopCommand() {
    if (!current_ || current_->HasEnded())
        return;
    if (current_->IsPaused())
        current_->Resume();
    current_->Stop();
    AppendLog(StampedLine(QStringLiteral(": Останавливаем работу, собранное не сохраняем")));
    // Only the position goes back to zero; the last maximum is kept so that the bar's scale does
    // not change.
    SetWorkBar(0, workMax_, QString());
    SetStageBar(0, stageMax_, QString());
}

void THeadlessConsole::ResumeTimerTimer() {
    resumeTimer_.stop();
    if (current_ && !current_->HasEnded() && current_->IsPaused()) {
        current_->Resume();
        AppendLog(StampedLine(QStringLiteral(": Отключаем паузу, продолжаем работу")));
    }
}

void THeadlessConsole::AppendLog(const QString& line) {
    lines_.append(line);
    if (OnLine)
        OnLine(line);
}

void THeadlessConsole::SaveLog(const QString& path) { WriteTextFile(path, lines_, QStringLiteral("\r\n")); }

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
    // Starting a running timer restarts it, so the latest request replaces an earlier one.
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
    // The callback above still sees the ended job as current. If it has started another job,
    // current_ points to that one and must be kept, hence the comparison. Receivers of the signal
    // below run after the ended job has been let go.
    if (current_ == job)
        current_ = nullptr;
    emit runEnded();
}
