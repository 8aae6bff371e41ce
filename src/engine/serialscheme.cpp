/*
 * Turns the [Production] keys of a configuration file into a serial scheme. read picks the kind
 * from Serials and returns at once for random or an empty value; otherwise it keeps the keys it
 * found and lets readSequence or readList fill the plan and check the numbers it can give against
 * the settings. problem_ holds the first refusal, and later checks skip once it is set. numberAt
 * and nextNumber give numbers from the record's counts, and writeTo copies the kept keys into
 * another file.
 */
#include "serialscheme.h"

#include "operatorlines.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace kestrova::engine {

namespace {

// Indexed by Kind, so the order must match the enum; name() reads kindNames[int(kind_)].
const char *const kindNames[] = {"random", "sequence", "list", "keep"};

// A value as the file writes it: QSettings reads one with commas as a list.
QString textOf(const QSettings &file, const QString &key)
{
    const QVariant value = file.value("Production/" + key);
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(',')
                                                    : value.toString();
}

} // namespace

SerialScheme SerialScheme::read(const QSettings &file, const DeviceSettings &settings,
                                const QString &folder)
{
    SerialScheme scheme;
    const QString named = textOf(file, "Serials").trimmed().toLower();
    // A random scheme keeps no keys and no plan, so writeTo writes nothing for it.
    if (named.isEmpty() || named == kindNames[0])
        return scheme;
    // Only keys present in the file are kept, with their text as read, so writeTo adds no
    // defaults.
    for (const char *key : {"Serials", "SerialFormat", "SerialFirst", "SerialLast"}) {
        if (file.contains(QString("Production/") + key))
            scheme.keys_.append({key, textOf(file, key)});
    }
    if (named == kindNames[1]) {
        scheme.kind_ = Kind::Sequence;
        scheme.readSequence(file, settings);
    } else if (named == kindNames[2]) {
        scheme.kind_ = Kind::List;
        // A relative SerialList is resolved against the configuration file's own folder when no
        // folder is given.
        scheme.readList(file, settings,
                        folder.isEmpty() ? QFileInfo(file.fileName()).absolutePath() : folder);
    } else if (named == kindNames[3]) {
        scheme.kind_ = Kind::Keep;
    } else {
        // An unknown name leaves kind_ at Random, but with a problem set.
        scheme.problem_ = lines::schemeProblem(
            QString("[Production] Serials=%1 is none of random, sequence, list and keep")
                .arg(textOf(file, "Serials")));
    }
    return scheme;
}

void SerialScheme::readSequence(const QSettings &file, const DeviceSettings &settings)
{
    format_ = SerialFormat::parse(textOf(file, "SerialFormat"), settings.manufacturerId);
    if (!format_.problem().isEmpty()) {
        problem_ = lines::schemeProblem(format_.problem());
        return;
    }
    const QString firstText = textOf(file, "SerialFirst");
    const QString lastText = textOf(file, "SerialLast");
    // An empty SerialFirst starts the counter at 1, and an empty SerialLast takes the format's
    // largest counter; counterOf gives none for text that is no counter of the format.
    const std::optional<qint64> first =
        firstText.isEmpty() ? std::optional<qint64>(1) : format_.counterOf(firstText);
    const std::optional<qint64> last =
        lastText.isEmpty() ? format_.largestCounter() : format_.counterOf(lastText);
    // A reversed range, such as SerialFirst=0010 with SerialLast=0005, is refused like unreadable
    // text.
    if (!first || !last || *first > *last) {
        problem_ = lines::schemeProblem(
            QString("SerialFirst=%1 and SerialLast=%2 are no range of the counter (%3 "
                    "characters, base %4)")
                .arg(firstText, lastText)
                .arg(format_.counterWidth())
                .arg(format_.counterBase()));
        return;
    }
    plan_.kind = record::SerialPlan::Kind::Sequence;
    plan_.first = *first;
    plan_.last = *last;
    plan_.description =
        QString("sequence %1 %2-%3")
            .arg(format_.identity(), format_.counterText(*first), format_.counterText(*last));
    plan_.key = plan_.description;
    // Every number of a format has the same length and the same kinds of
    // characters in each place: the last one stands for them all.
    checkNumber(settings, format_.number(*last, QDate::currentDate()), "SerialFormat");
}

void SerialScheme::readList(const QSettings &file, const DeviceSettings &settings,
                            const QString &folder)
{
    const QString named = textOf(file, "SerialList");
    const QString path = QDir(folder).absoluteFilePath(named);
    keys_.append({"SerialList", path});
    QFile list(path);
    if (named.isEmpty() || !list.open(QIODevice::ReadOnly)) {
        problem_ =
            lines::schemeProblem(QString("[Production] SerialList=%1 cannot be read").arg(named));
        return;
    }
    const QByteArray contents = list.readAll();
    plan_.kind = record::SerialPlan::Kind::List;
    plan_.description = "list " + path;
    // The key hashes the contents rather than the path, so the same file read from another place
    // gives the same key, while any edit gives another.
    plan_.key = "list " + QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex();
    QSet<QString> seen;
    const QList<QByteArray> rows = contents.split('\n');
    // Stops at the first problem. Blank lines are skipped but still counted, so the line numbers
    // in messages match the file; trimmed() also drops a trailing '\r'.
    for (qsizetype row = 0; row < rows.size() && problem_.isEmpty(); ++row) {
        const QString number = QString::fromUtf8(rows.at(row)).trimmed();
        if (number.isEmpty())
            continue;
        const QString where = QString("SerialList %1 line %2").arg(named).arg(row + 1);
        // A repeat sets problem_, but the number is still appended; checkNumber then returns at
        // once.
        if (seen.contains(number))
            problem_ = lines::schemeProblem(QString("%1 repeats %2").arg(where, number));
        seen.insert(number);
        plan_.listed.append(number);
        checkNumber(settings, number, where);
    }
    // first and last index plan_.listed, so an empty list gives last = -1, which is refused just
    // below.
    plan_.first = 0;
    plan_.last = plan_.listed.size() - 1;
    if (problem_.isEmpty() && plan_.listed.isEmpty())
        problem_ = lines::schemeProblem(QString("SerialList %1 holds no number").arg(named));
}

// A number the chip cannot hold as it is (too long, a character outside
// Latin-1, too long with the other strings) would be cut or changed on the
// unit: the scheme is refused instead.
void SerialScheme::checkNumber(const DeviceSettings &settings, const QString &number,
                               const QString &where)
{
    if (!problem_.isEmpty())
        return;
    QString refusal;
    // The length is checked first, so the refusal names the chip's limit.
    if (number.size() > DeviceSettings::kSerialNumberLength) {
        refusal = lines::numberTooLong(number, DeviceSettings::kSerialNumberLength);
    } else {
        // The number is judged by comparing refusals with and without it. When the settings are
        // refused the same way without a number, the trouble is theirs and is left to be told at
        // the unit.
        DeviceSettings numbered = settings;
        numbered.serialNumber = number;
        DeviceSettings unnumbered = settings;
        unnumbered.serialNumber.clear();
        refusal = numbered.refusal();
        if (refusal == unnumbered.refusal()) // the settings' own trouble, told at the unit
            refusal.clear();
    }
    if (!refusal.isEmpty())
        problem_ = lines::numberProblem(where, refusal);
}

QString SerialScheme::name() const
{
    return kindNames[int(kind_)];
}

QString SerialScheme::description() const
{
    return isPlanned() ? plan_.description : name();
}

record::NumberAt SerialScheme::numberAt() const
{
    // Only a sequence computes numbers; any other kind gives an empty function.
    if (kind_ != Kind::Sequence)
        return {};
    return
        [format = format_](qint64 counter) { return format.number(counter, QDate::currentDate()); };
}

QString SerialScheme::nextNumber(const record::PlanCounts &counts) const
{
    // No next counter means the plan is used up. For a list, the record's counts supply the number
    // directly.
    if (!counts.nextCounter)
        return QString();
    return kind_ == Kind::Sequence ? numberAt()(*counts.nextCounter) : counts.nextListed;
}

void SerialScheme::writeTo(QSettings &file) const
{
    // Keys are written in the order they were read, and keys not kept stay untouched in `file`.
    for (const auto &[key, value] : keys_)
        file.setValue("Production/" + key, value);
}

} // namespace kestrova::engine
