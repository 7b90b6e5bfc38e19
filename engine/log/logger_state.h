#pragma once

// What the files of the logger share: the state behind a Logger, whose entries wait in memory
// for the logger's writer thread, and the text of its entries.

#include "engine/log/logger.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantrel {

namespace log_text {

// Names and the calling method belong on the first line whatever they contain.
QString singleLine(const QString& text);
// The lines of one entry: the first stamped and naming `userAtHost` and the calling method, the
// message's further lines indented.
QByteArray entry(const QString& message, const QString& callingMethod, Logger::Level level, const QString& userAtHost);
QString systemReason(const QString& what, int error);

} // namespace log_text

// Shared by the Logger and its writer thread, which may outlive it: a writer stuck in a write to
// a share that hangs is left behind when the Logger closes, and touches nothing else.
struct Logger::State {
    QString directory;
    QString fileName;
    QString path;
    QString rotatedPath;
    QString userAtHost;
    QString localDirectory;
    QString localPath;
    bool local = false; // the open file is the local one
    bool localReported = false;

    // The file: used by the writer thread only.
    int fd = -1;
    qint64 size = 0;
    bool failing = false;          // the last entry could not be written; already reported
    bool rotationReported = false; // rotation failed once; the file keeps growing

    // The entries waiting for the writer, and what it was asked.
    std::mutex queueMutex;
    std::condition_variable wake;    // an entry was queued, or the writer is to stop
    std::condition_variable written; // the writer wrote what it took, or ended
    std::deque<QByteArray> queue;
    qsizetype queuedBytes = 0;
    unsigned long long queuedCount = 0;  // entries ever queued
    unsigned long long handledCount = 0; // of those, written or given up
    unsigned long long dropped = 0;      // refused since the queue was last full; not yet logged
    bool stopping = false;
    bool abandoned = false; // the Logger closed without it: write nothing more
    bool ended = false;
    std::function<void()> beforeWrite; // for tests
    std::thread writer;

    ~State() { closeFile(); } // closed by the writer already, unless it was left behind

    void closeFile();
    bool openFile(QString& failure);
    bool openIn(const QString& folderPath, const QString& name, const QString& filePath, QString& failure);
    void rotate();
    // `partial` tells that part of `bytes` reached the file before the failure.
    bool writeAll(const QByteArray& bytes, QString& failure, bool& partial);
    bool appendLocked(const QByteArray& entry, QString& failure);
    // Writes one entry now, on the writer thread; a failure is reported once until it works.
    void write(const QByteArray& entry) noexcept;
    // Queues an entry for the writer; never waits for the file.
    void append(const QString& message, const QString& callingMethod, Level level) noexcept;
    // Waits until what was queued before the call is handled, or `within` has passed.
    bool flush(std::chrono::milliseconds within);
    static void writeLoop(const std::shared_ptr<State>& state);
};

} // namespace vantrel
