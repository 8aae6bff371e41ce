/*
 * Answers the record window's reads of the production record on a thread of its own, opening the
 * record read-only at the first request. Each page, newest or count request carries a number
 * shared with the owner through an atomic; a request older than the latest is skipped, and each
 * answer carries the number back. RecordReaderThread starts the thread, moves the reader onto it
 * and waits for it to end on destruction.
 */
#include "recordreader.h"

#include "record/entryexport.h"

#include <QSaveFile>

using kestrova::record::EntryCounts;
using kestrova::record::EntryFilter;
using kestrova::record::ProductionRecord;
using kestrova::record::RecordEntry;
using kestrova::record::RecordLocation;
namespace entryexport = kestrova::record::entryexport;

RecordReader::RecordReader(const RecordLocation &recordLocation,
                           std::shared_ptr<const std::atomic<quint64>> latest)
    : location(recordLocation), latestRequest(std::move(latest))
{
}

RecordReader::~RecordReader() = default;

// A record that cannot be opened now is tried again by each call.
ProductionRecord &RecordReader::record()
{
    if (!record_) {
        record_ = std::make_unique<ProductionRecord>(location);
        record_->open(ProductionRecord::Access::ReadOnly);
    }
    return *record_;
}

void RecordReader::readPage(quint64 request, const EntryFilter &filter, qint64 beforeId,
                            int limit)
{
    // Checked before the query, so a superseded filter costs no read; an answer that went stale
    // during the query still carries its number for the owner to drop.
    if (isStale(request))
        return;
    const std::optional<QList<RecordEntry>> page =
        record().newestEntries(filter, beforeId, limit);
    if (page)
        emit pageRead(request, *page);
    else
        emit failed(request, record().error());
}

void RecordReader::readNewest(quint64 request, const EntryFilter &filter, int limit)
{
    if (isStale(request))
        return;
    // A beforeId of 0 reads from the newest entry on, as a first page does.
    const std::optional<QList<RecordEntry>> page = record().newestEntries(filter, 0, limit);
    if (page)
        emit newestRead(request, *page);
    else
        emit failed(request, record().error());
}

void RecordReader::count(quint64 request, const EntryFilter &filter)
{
    if (isStale(request))
        return;
    const std::optional<EntryCounts> counts = record().countEntries(filter);
    if (counts)
        emit counted(request, *counts);
    else
        emit failed(request, record().error());
}

// Exports carry no request number and are never skipped as stale.
void RecordReader::exportCsv(const EntryFilter &filter, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        emit exported(path, 0, file.errorString());
        return;
    }
    file.write(entryexport::csvHeader());
    qint64 written = 0;
    const bool read = record().forEachEntry(filter, [&](const RecordEntry &entry) {
        file.write(entryexport::csvRow(entry));
        ++written;
    });
    if (!read) {
        // Leaves any file already at `path` as it was, while still reporting how many rows were
        // read.
        file.cancelWriting();
        emit exported(path, written, record().error());
    } else if (!file.commit()) {
        emit exported(path, written, file.errorString());
    } else {
        emit exported(path, written, QString());
    }
}

void RecordReader::readShiftStart()
{
    const std::optional<QDateTime> start = record().shiftStart();
    // Nothing is emitted on a missing or invalid start, so the owner keeps what it had.
    if (start && start->isValid())
        emit shiftStartRead(*start);
}

RecordReaderThread::RecordReaderThread(const RecordLocation &location,
                                       std::shared_ptr<const std::atomic<quint64>> latestRequest)
    : reader_(new RecordReader(location, std::move(latestRequest)))
{
    // Needed so queued connections can carry these types across threads.
    qRegisterMetaType<EntryFilter>();
    qRegisterMetaType<EntryCounts>();
    qRegisterMetaType<QList<RecordEntry>>();
    reader_->moveToThread(&thread);
    // Deletes the reader on its own thread once the event loop has ended.
    QObject::connect(&thread, &QThread::finished, reader_, &QObject::deleteLater);
    thread.start();
}

RecordReaderThread::~RecordReaderThread()
{
    thread.quit();
    thread.wait();
}
