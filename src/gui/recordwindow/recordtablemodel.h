// The entries of a production record as a table, newest first, read a page
// at a time on reader threads as the view scrolls. While the filter's span
// reaches the present, the newest page is read again every few seconds, so
// that entries appear as benches write them and outcomes as they are added.
#pragma once

#include "recordreader.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <optional>

class RecordTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // A prompt's number was offered, not programmed: it is in SerialOffered
    // and SerialProgrammed is empty. Position: the station position's name,
    // where the unit was programmed at one.
    enum Column { Time, Station, Position, Port, SerialBefore, SerialProgrammed, SerialOffered,
                  ChipId, Result, Outcome, Kind, Label, BusCheck, ColumnCount };
    // Entries read at a time: a screenful and more.
    static constexpr int pageSize = 200;
    // How often the newest entries are read again.
    static constexpr int refreshMs = 2000;

    explicit RecordTableModel(const kestrova::record::RecordLocation &location,
                              QObject *parent = nullptr);
    ~RecordTableModel() override;

    // Shows the entries `filter` selects, from the newest on; their counts,
    // prompts' answers included, follow with countsChanged.
    void setFilter(const kestrova::record::EntryFilter &filter);
    const kestrova::record::EntryFilter &filter() const { return filter_; }
    const kestrova::record::RecordEntry &entry(int row) const { return entries.at(row); }
    // Whether a page is being read.
    bool isLoading() const { return loading; }
    // The counts of what the filter selects, once read.
    const std::optional<kestrova::record::EntryCounts> &counts() const { return counts_; }
    // Writes every entry the filter selects to `path` as CSV, as kestrova-cli
    // export does; exported() tells the outcome.
    void exportCsv(const QString &path);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    void countsChanged();
    // The latest start of a shift on record for this station, when it is
    // read first and when it changes (a new shift begun at the station).
    void shiftStartRead(const QDateTime &start);
    // A page or the counts could not be read: the record's one-line reason.
    void failed(const QString &error);
    void exported(const QString &path, qint64 entries, const QString &error);

    // To the reader threads.
    void pageWanted(quint64 request, const kestrova::record::EntryFilter &filter,
                    qint64 beforeId, int limit);
    void newestWanted(quint64 request, const kestrova::record::EntryFilter &filter, int limit);
    void countWanted(quint64 request, const kestrova::record::EntryFilter &filter);
    void exportWanted(const kestrova::record::EntryFilter &filter, const QString &path);
    void shiftStartWanted();

private:
    // The whole text of `column`; data() shows only its start.
    static QString fullText(const kestrova::record::RecordEntry &shown, Column column);
    void pageRead(quint64 request, const QList<kestrova::record::RecordEntry> &page);
    void counted(quint64 request, const kestrova::record::EntryCounts &counts);
    void readFailed(quint64 request, const QString &error);
    void askForPage();
    void askForNewest();
    void newestRead(quint64 request, const QList<kestrova::record::RecordEntry> &newest);
    void takeNewest(const QList<kestrova::record::RecordEntry> &newest);
    void askForCounts();
    void takeShiftStart(const QDateTime &start);

    kestrova::record::EntryFilter filter_;
    QList<kestrova::record::RecordEntry> entries;
    std::optional<kestrova::record::EntryCounts> counts_;
    bool loading = false;    // a page or the newest entries are being read
    bool refreshing = false; // the newest entries are
    bool more = false; // the last page was full: older entries may follow
    // The filter's number; answers to an older one are dropped.
    quint64 request = 0;
    std::shared_ptr<std::atomic<quint64>> latestRequest =
        std::make_shared<std::atomic<quint64>>(0);
    // Pages on one connection, counts and exports on another, so that
    // counting a whole record never holds up the next page.
    RecordReaderThread pages;
    RecordReaderThread totals;
    QTimer *refreshTimer;
    QDateTime shiftStart; // as last read; invalid: none yet
};
