#pragma once
// The few calls that differ between platforms live here and nowhere else.

#include <QString>
#include <cstdint>
#include <functional>

// Milliseconds since the system started, as the 32-bit tick counter (wraps after ~49.7 days).
uint32_t TickCount();
// The same tick count read as a signed 32-bit number, as file names write it.
int32_t TickCount32();
// Milliseconds of a monotonic clock that never wraps in practice; for measuring spans.
int64_t MonotonicMs();
// The directory of the running executable, without a trailing separator.
QString ExecutableDir();
// Asks the desktop to open a document or a folder with its associated application. When the
// opener cannot be started or gives up, `failed` gets the reason: at once, or later on the
// calling thread's event loop.
void OpenDocument(const QString& path, const std::function<void(const QString& reason)>& failed);
// Flushes an open file's data to the disk (fsync); false with the system's reason on failure.
bool SyncFileToDisk(int handle, QString* reason);
// Renames `from` over `to`, replacing it in one step; false with the system's reason on failure.
bool ReplaceFile(const QString& from, const QString& to, QString* reason);
