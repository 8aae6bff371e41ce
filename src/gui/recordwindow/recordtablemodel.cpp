#include "recordtablemodel.h"

#include <QBrush>

#include <algorithm>
#include <optional>

using kestrova::record::EntryCounts;
using kestrova::record::EntryFilter;
using kestrova::record::RecordEntry;
using kestrova::record::RecordLocation;

namespace {

// The most of a text a cell shows, in characters: wider than any screen, so
// that a text of megabytes is never measured or painted whole.
const qsizetype cellLength = 500;
// The most of a text a tooltip shows: lines, characters of each, and the
// characters read to find them.
const int tipLines = 20;
const qsizetype tipLineLength = 200;
const qsizetype tipScanLength = 16384;
const QChar ellipsis(0x2026);

// A control character as the symbol that pictures it (U+2400 on for C0 and
// DEL), any other control, line break or format character (a bidi override,
// say) as U+FFFD: none is acted on, and none hides or turns round the text
// after it.
QChar visible(QChar c)
{
    if (c.unicode() < 0x20)
        return QChar(0x2400 + c.unicode());
    if (c.unicode() == 0x7f)
        return QChar(0x2421);
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return QChar::ReplacementCharacter;
    default:
        return c;
    }
}

// `line` (which holds no line feed) up to `length` characters with its
// control characters visible, and an ellipsis where it is cut.
QString shownLine(QStringView line, qsizetype length)
{
    QString shown;
    shown.reserve(std::min(line.size(), length) + 1);
    for (const QChar c : line.left(length))
        shown += visible(c);
    if (line.size() > length) {
        if (shown.back().isHighSurrogate())
            shown.chop(1);
        shown += ellipsis;
    }
    return shown;
}

// What a cell shows of `text`: its first line as shownLine cuts it, with an
// ellipsis when more lines follow. Reads no further into `text` than that.
QString cellText(QStringView text)
{
    const QStringView head = text.left(cellLength + 1);
    const qsizetype lineEnd = head.indexOf('\n');
    if (lineEnd < 0)
        return shownLine(head, cellLength);
    return shownLine(head.left(lineEnd), cellLength) + ellipsis; // within cellLength
}

// What a tooltip shows of `text`: its first lines, each as shownLine cuts
// it, and a line with an ellipsis where more follows.
QString tipText(QStringView text)
{
    const QStringView head = text.left(tipScanLength);
    bool more = text.size() > head.size();
    QStringList lines;
    for (const QStringView line : head.tokenize(u'\n')) {
        if (lines.size() == tipLines) {
            more = true;
            break;
        }
        lines << shownLine(line, tipLineLength);
    }
    if (more)
        lines << ellipsis;
    return lines.join('\n');
}

// The background of a row whose programming did not simply program its
// device: amber for a refusal, red for a failure, violet for a unit that is
// suspect; none for the others.
std::optional<QColor> resultBackground(RecordEntry::Result result)
{
    switch (result) {
    case RecordEntry::Result::Refused:
        return QColor(255, 224, 178);
    case RecordEntry::Result::Failed:
        return QColor(255, 190, 190);
    case RecordEntry::Result::Suspect:
        return QColor(221, 204, 255);
    case RecordEntry::Result::None:
    case RecordEntry::Result::Programmed:
        break;
    }
    return std::nullopt;
}

// Such a row stands out, with dark text whatever the style's colours.
QVariant resultColours(RecordEntry::Result result, int role)
{
    const std::optional<QColor> background = resultBackground(result);
    if (!background)
        return QVariant();
    if (role == Qt::ForegroundRole)
        return QBrush(Qt::black);
    return QBrush(*background);
}

// Whether `read` tells more of an entry than `shown`: what a programming
// adds once the device is written, and what follows it (the unit's label,
// its check on the bus, each possibly made again later).
bool hasChanged(const RecordEntry &shown, const RecordEntry &read)
{
    return shown.outcome != read.outcome || shown.programmed != read.programmed
           || shown.result != read.result || shown.imageAfter != read.imageAfter
           || shown.note != read.note || shown.label != read.label
           || shown.labelFailure != read.labelFailure || shown.busCheck != read.busCheck
           || shown.busCheckReason != read.busCheckReason;
}

// A unit's check on the bus after its reset, with why it was not confirmed
// (or where it was plugged in again when that confirmed it); empty: none.
QString busCheckText(const RecordEntry &shown)
{
    const QString check = RecordEntry::busCheckName(shown.busCheck);
    if (shown.busCheckReason.isEmpty())
        return check;
    return shown.busCheck == RecordEntry::BusCheck::Confirmed
               ? QString("%1 (%2)").arg(check, shown.busCheckReason)
               : QString("%1: %2").arg(check, shown.busCheckReason);
}

} // namespace

RecordTableModel::RecordTableModel(const RecordLocation &location, QObject *parent)
    : QAbstractTableModel(parent), pages(location, latestRequest), totals(location, latestRequest)
{
    connect(this, &RecordTableModel::pageWanted, pages.reader(), &RecordReader::readPage);
    connect(this, &RecordTableModel::newestWanted, pages.reader(), &RecordReader::readNewest);
    connect(pages.reader(), &RecordReader::newestRead, this, &RecordTableModel::newestRead);
    connect(this, &RecordTableModel::countWanted, totals.reader(), &RecordReader::count);
    connect(this, &RecordTableModel::exportWanted, totals.reader(), &RecordReader::exportCsv);
    for (const RecordReader *reader : {pages.reader(), totals.reader()}) {
        connect(reader, &RecordReader::pageRead, this, &RecordTableModel::pageRead);
        connect(reader, &RecordReader::counted, this, &RecordTableModel::counted);
        connect(reader, &RecordReader::failed, this, &RecordTableModel::readFailed);
    }
    connect(totals.reader(), &RecordReader::exported, this, &RecordTableModel::exported);
    connect(this, &RecordTableModel::shiftStartWanted, totals.reader(),
            &RecordReader::readShiftStart);
    connect(totals.reader(), &RecordReader::shiftStartRead, this,
            &RecordTableModel::takeShiftStart);
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(refreshMs);
    connect(refreshTimer, &QTimer::timeout, this, &RecordTableModel::askForNewest);
    // A shift begun meanwhile at this station (from another window, say).
    connect(refreshTimer, &QTimer::timeout, this, &RecordTableModel::shiftStartWanted);
    refreshTimer->start();
    emit shiftStartWanted();
}

RecordTableModel::~RecordTableModel() = default;

void RecordTableModel::setFilter(const EntryFilter &filter)
{
    beginResetModel();
    filter_ = filter;
    entries.clear();
    counts_.reset();
    *latestRequest = ++request;
    more = true;
    askForPage();
    askForCounts();
    endResetModel();
    emit countsChanged();
}

void RecordTableModel::askForPage()
{
    loading = true;
    refreshing = false;
    emit pageWanted(request, filter_, entries.isEmpty() ? 0 : entries.constLast().id, pageSize);
}

// The counts are of every kind of entry, whichever are listed.
void RecordTableModel::askForCounts()
{
    EntryFilter counted = filter_;
    counted.withoutPrompts = false;
    emit countWanted(request, counted);
}

// Only a span that reaches the present can gain entries; one read at a time,
// so that a page and the newest entries never cross. The read goes back no
// further than the first page shown, so that a text only old entries hold is
// not looked for through the whole record each time.
void RecordTableModel::askForNewest()
{
    if (loading || (filter_.until.isValid() && filter_.until <= QDateTime::currentDateTime()))
        return;
    loading = refreshing = true;
    EntryFilter newest = filter_;
    if (!entries.isEmpty())
        newest.fromId = entries.at(std::min(entries.size(), qsizetype(pageSize)) - 1).id;
    emit newestWanted(request, newest, pageSize);
}

void RecordTableModel::newestRead(quint64 answered, const QList<RecordEntry> &newest)
{
    if (answered != request)
        return;
    loading = refreshing = false;
    takeNewest(newest);
}

// The newest entries merged into the list, both newest first: an entry not
// shown yet is inserted in its place, one shown whose outcome has changed
// since is replaced. A full page of entries all newer than the list's newest
// may leave a gap: the list is then read anew. An entry older than the list's
// last one is left to the next page while more may follow.
void RecordTableModel::takeNewest(const QList<RecordEntry> &newest)
{
    if (newest.size() == pageSize
        && (entries.isEmpty() || newest.constLast().id > entries.constFirst().id)) {
        setFilter(filter_);
        return;
    }
    bool changed = false;
    int row = 0;
    for (const RecordEntry &entry : newest) {
        while (row < entries.size() && entries.at(row).id > entry.id)
            ++row;
        if (row < entries.size() && entries.at(row).id == entry.id) {
            if (hasChanged(entries.at(row), entry)) {
                entries[row] = entry;
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
                changed = true;
            }
        } else if (row < entries.size() || !more) {
            beginInsertRows(QModelIndex(), row, row);
            entries.insert(row, entry);
            endInsertRows();
            changed = true;
        } else {
            break;
        }
        ++row;
    }
    if (changed)
        askForCounts();
}

void RecordTableModel::takeShiftStart(const QDateTime &start)
{
    if (start == shiftStart)
        return;
    shiftStart = start;
    emit shiftStartRead(start);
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
    more = page.size() == pageSize;
    if (page.isEmpty())
        return;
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

// A page that cannot be read ends the list here; the next filter tries
// again. The newest entries that cannot be read are tried again in a while.
void RecordTableModel::readFailed(quint64 answered, const QString &error)
{
    if (answered != request)
        return;
    if (!refreshing)
        more = false;
    loading = refreshing = false;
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

// A cell shows the first line of its text and a tooltip its first lines,
// never more than a screenful of either: a record may hold texts of any
// length (written by an older program, or straight into the database), and
// the view measures and paints what it is given on the window's thread.
QVariant RecordTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const RecordEntry &shown = entries.at(index.row());
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole)
        return resultColours(shown.result, role);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    const Column column = Column(index.column());
    if (role == Qt::DisplayRole)
        return cellText(fullText(shown, column));
    if (column == Outcome && !shown.note.isEmpty()) // the note below the outcome
        return tipText(shown.outcome) + '\n' + tipText(shown.note);
    return tipText(fullText(shown, column));
}

QString RecordTableModel::fullText(const RecordEntry &shown, Column column)
{
    switch (column) {
    case Time:
        return shown.time.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    case Station:
        return shown.station;
    case Position:
        return shown.position;
    case Port:
        return shown.port;
    case SerialBefore:
        return shown.serialBefore;
    case SerialProgrammed:
        return shown.kind == RecordEntry::Kind::Prompt ? QString() : shown.serialProgrammed;
    case SerialOffered:
        return shown.kind == RecordEntry::Kind::Prompt ? shown.serialProgrammed : QString();
    case ChipId:
        return shown.chipId;
    case Result:
        return RecordEntry::resultName(shown.result);
    case Outcome:
        return shown.outcome;
    case Kind:
        return RecordEntry::kindName(shown.kind);
    case Label:
        return shown.label == RecordEntry::Label::Failed
                   ? QString("failed: %1").arg(shown.labelFailure)
                   : RecordEntry::labelName(shown.label);
    case BusCheck:
        return busCheckText(shown);
    case ColumnCount:
        break;
    }
    return QString();
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList titles = {
        "Time",           "Station", "Position", "Port",    "Serial before", "Serial programmed",
        "Serial offered", "Chip ID", "Result",   "Outcome", "Kind",          "Label",
        "Bus check"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return titles.value(section);
}

bool RecordTableModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && more && !loading;
}

void RecordTableModel::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        askForPage();
}
