/*
 * Shows the record's entries as a table that fills page by page as the view asks for more. Page
 * reads go to the pages reader, while counts and exports go to the totals reader, and answers from
 * both come back to the same slots. Each filter gets a new request number, which is also written
 * to latestRequest, shared with both readers. An answer that carries an older number is dropped,
 * so a late reply to a filter no longer shown never mixes into the list.
 */
#include "recordtablemodel.h"

using kestrova::record::EntryCounts;
using kestrova::record::EntryFilter;
using kestrova::record::RecordEntry;
using kestrova::record::RecordLocation;

RecordTableModel::RecordTableModel(const RecordLocation &location, QObject *parent)
    : QAbstractTableModel(parent), pages(location, latestRequest), totals(location, latestRequest)
{
    connect(this, &RecordTableModel::pageWanted, pages.reader(), &RecordReader::readPage);
    connect(this, &RecordTableModel::countWanted, totals.reader(), &RecordReader::count);
    connect(this, &RecordTableModel::exportWanted, totals.reader(), &RecordReader::exportCsv);
    // The sender does not decide whether an answer is used; the request number it carries does.
    for (const RecordReader *reader : {pages.reader(), totals.reader()}) {
        connect(reader, &RecordReader::pageRead, this, &RecordTableModel::pageRead);
        connect(reader, &RecordReader::counted, this, &RecordTableModel::counted);
        connect(reader, &RecordReader::failed, this, &RecordTableModel::readFailed);
    }
    connect(totals.reader(), &RecordReader::exported, this, &RecordTableModel::exported);
}

RecordTableModel::~RecordTableModel() = default;

void RecordTableModel::setFilter(const EntryFilter &filter)
{
    // The reset wraps the clearing and the first page request, so the view sees the old filter's
    // rows vanish at once.
    beginResetModel();
    filter_ = filter;
    entries.clear();
    // With no counts, countsChanged makes the window show that counting is under way until counted
    // answers.
    counts_.reset();
    *latestRequest = ++request;
    more = true;
    askForPage();
    emit countWanted(request, filter_);
    endResetModel();
    emit countsChanged();
}

void RecordTableModel::askForPage()
{
    loading = true;
    // The reader is given the last entry's id to continue from, or 0 when the list is still empty.
    emit pageWanted(request, filter_, entries.isEmpty() ? 0 : entries.constLast().id, pageSize);
}

void RecordTableModel::exportCsv(const QString &path)
{
    emit exportWanted(filter_, path);
}

void RecordTableModel::pageRead(quint64 answered, const QList<RecordEntry> &page)
{
    if (answered != request)
        return;
    loading = false;
    // A full page may have more behind it; a short one, such as 37 entries when pageSize is
    // larger, ends the list.
    more = page.size() == pageSize;
    // An empty page adds no rows: beginInsertRows would be given a last row before its first.
    if (page.isEmpty())
        return;
    // Rows go after the current ones: with 100 shown and a page of 50, rows 100 to 149 are added.
    beginInsertRows(QModelIndex(), int(entries.size()), int(entries.size() + page.size() - 1));
    entries.append(page);
    endInsertRows();
}

void RecordTableModel::counted(quint64 answered, const EntryCounts &counts)
{
    if (answered != request)
        return;
    counts_ = counts;
    emit countsChanged();
}

// A page that cannot be read ends the list here; the next filter tries again.
void RecordTableModel::readFailed(quint64 answered, const QString &error)
{
    if (answered != request)
        return;
    loading = false;
    more = false;
    emit failed(error);
}

int RecordTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(entries.size());
}

int RecordTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordTableModel::data(const QModelIndex &index, int role) const
{
    // Only the shown text and its tooltip are answered; every other role gets an empty value.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    const RecordEntry &shown = entries.at(index.row());
    switch (Column(index.column())) {
    case Time:
        return shown.time.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    case Station:
        return shown.station;
    case Port:
        return shown.port;
    case SerialBefore:
        return shown.serialBefore;
    case SerialProgrammed:
        return shown.serialProgrammed;
    case ChipId:
        return shown.chipId;
    case Outcome:
        // The tooltip adds the note on a second line, but only when there is one.
        return role == Qt::ToolTipRole && !shown.note.isEmpty()
                   ? shown.outcome + '\n' + shown.note
                   : shown.outcome;
    case Kind:
        return RecordEntry::kindName(shown.kind);
    // ColumnCount counts the columns and is not one itself, so it falls through to the empty
    // value.
    case ColumnCount:
        break;
    }
    return QVariant();
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList titles = {"Time",    "Station", "Port",    "Serial before",
                                       "Serial programmed", "Chip ID", "Outcome", "Kind"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // A section with no title gets an empty text from value().
    return titles.value(section);
}

bool RecordTableModel::canFetchMore(const QModelIndex &parent) const
{
    // While a page is pending, loading keeps the view from asking for the same page twice.
    return !parent.isValid() && more && !loading;
}

void RecordTableModel::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        askForPage();
}
