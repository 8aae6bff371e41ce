// Reads the production record for the record window, on a thread of its own:
// a record of a million entries, a server that is slow to answer or a file
// that another program keeps locked never holds up the window.
#pragma once

#include "record/productionrecord.h"

#include <QList>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

// Lives on its RecordReaderThread; its slots are called through queued
// signals and answer with its signals. Each request carries a number; a
// request older than the latest one the owner made is skipped, so that a
// filter typed quickly queries only the last text.
class RecordReader : public QObject
{
    Q_OBJECT

public:
    RecordReader(const kestrova::record::RecordLocation &location,
                 std::shared_ptr<const std::atomic<quint64>> latestRequest);
    ~RecordReader() override;

public slots:
    void readPage(quint64 request, const kestrova::record::EntryFilter &filter, qint64 beforeId,
                  int limit);
    // The newest `limit` entries again, to find those written since and
    // outcomes added since: answers with newestRead.
    void readNewest(quint64 request, const kestrova::record::EntryFilter &filter, int limit);
    void count(quint64 request, const kestrova::record::EntryFilter &filter);
    // Writes the entries `filter` selects to the file at `path` as kestrova-cli
    // export writes CSV (oldest first), replacing the file only once all is written.
    void exportCsv(const kestrova::record::EntryFilter &filter, const QString &path);
    // The latest shift start on record for this station: answers with
    // shiftStartRead when there is one.
    void readShiftStart();

signals:
    void pageRead(quint64 request, const QList<kestrova::record::RecordEntry> &entries);
    void newestRead(quint64 request, const QList<kestrova::record::RecordEntry> &entries);
    void counted(quint64 request, const kestrova::record::EntryCounts &counts);
    void failed(quint64 request, const QString &error);
    // `error` is empty when the file was written.
    void exported(const QString &path, qint64 entries, const QString &error);
    void shiftStartRead(const QDateTime &start);

private:
    bool isStale(quint64 request) const { return request < *latestRequest; }
    kestrova::record::ProductionRecord &record();

    kestrova::record::RecordLocation location;
    std::shared_ptr<const std::atomic<quint64>> latestRequest;
    // Opened read-only on the reader's thread at the first request.
    std::unique_ptr<kestrova::record::ProductionRecord> record_;
};

// A reader and the thread it runs on; the reader and its connection end on
// that thread.
class RecordReaderThread
{
public:
    RecordReaderThread(const kestrova::record::RecordLocation &location,
                       std::shared_ptr<const std::atomic<quint64>> latestRequest);
    // Waits for the query under way to end.
    ~RecordReaderThread();

    RecordReader *reader() const { return reader_; }

private:
    QThread thread;
    RecordReader *reader_;
};
