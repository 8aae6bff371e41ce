// What the record window asks of the record: pages of entries newest first,
// within a span of time and matching a text, and the counts of how their
// programmings ended; on an SQLite file and on PostgreSQL.
#include "recordtest.h"

#include <algorithm>

using namespace recordtest;

namespace {

const QDateTime firstDay = QDateTime::fromString("2024-05-01T00:00:00Z", Qt::ISODate);

// An entry of `kind` made `hours` after the first day began.
RecordEntry entryAt(double hours, RecordEntry::Kind kind = RecordEntry::Kind::Programming)
{
    RecordEntry entry = RecordEntry::stamped(kind);
    entry.time = firstDay.addMSecs(qint64(hours * 3600 * 1000));
    return entry;
}

QString serialsOf(const std::optional<QList<RecordEntry>> &entries)
{
    if (!entries)
        return "failed";
    QStringList serials;
    for (const RecordEntry &entry : *entries)
        serials << entry.serialProgrammed;
    return serials.join(' ');
}

EntryFilter textFilter(const QString &text)
{
    EntryFilter filter;
    filter.text = text;
    return filter;
}

} // namespace

class TestRecordQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(backends.startServer(), qPrintable(backends.serverError())); }

    // Pages go from the newest entry back, each after the last one shown.
    void pagesRunNewestFirst_data() { Backends::addRows(); }
    void pagesRunNewestFirst()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        QCOMPARE(serialsOf(record->newestEntries({}, 0, 10)), "");
        QList<RecordEntry> written;
        for (int unit = 1; unit <= 5; ++unit) {
            written << programming(QString("KV%1").arg(unit), "0x1");
            QVERIFY(record->addEntry(written.constLast()));
        }
        const auto first = record->newestEntries({}, 0, 2);
        QCOMPARE(serialsOf(first), "KV5 KV4");
        const auto second = record->newestEntries({}, first->constLast().id, 2);
        QCOMPARE(serialsOf(second), "KV3 KV2");
        QCOMPARE(serialsOf(record->newestEntries({}, second->constLast().id, 2)), "KV1");
        compareEntries(first->constFirst(), written.constLast());
    }

    // A span of time, the start inclusive and the end not, found among
    // entries numbered in time order; some in the span, none, or all.
    void spansOfTime_data() { Backends::addRows(); }
    void spansOfTime()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        const QList<double> hours = {1, 5, 23.99, 24, 30, 47, 48, 49, 100};
        for (int i = 0; i < hours.size(); ++i) {
            RecordEntry entry = entryAt(hours[i]);
            entry.serialProgrammed = QString("KV%1").arg(i);
            QVERIFY(record->addEntry(entry));
        }
        // Hours after the first day began; noBound for none.
        const double noBound = -1;
        const auto span = [&](double fromHours, double untilHours) {
            EntryFilter filter;
            if (fromHours != noBound)
                filter.since = entryAt(fromHours).time;
            if (untilHours != noBound)
                filter.until = entryAt(untilHours).time;
            return serialsOf(record->newestEntries(filter, 0, 100));
        };
        QCOMPARE(span(0, 24), "KV2 KV1 KV0");
        QCOMPARE(span(24, 48), "KV5 KV4 KV3");
        QCOMPARE(span(48, noBound), "KV8 KV7 KV6");
        QCOMPARE(span(noBound, 1), "");
        QCOMPARE(span(noBound, 1.0001), "KV0");
        QCOMPARE(span(100, noBound), "KV8");
        QCOMPARE(span(101, noBound), "");
        QCOMPARE(span(-10, 200), "KV8 KV7 KV6 KV5 KV4 KV3 KV2 KV1 KV0");
        // Pages within a span stop at its start.
        EntryFilter secondDay;
        secondDay.since = firstDay.addDays(1);
        secondDay.until = firstDay.addDays(2);
        const auto page = record->newestEntries(secondDay, 0, 2);
        QCOMPARE(serialsOf(page), "KV5 KV4");
        QCOMPARE(serialsOf(record->newestEntries(secondDay, page->constLast().id, 2)), "KV3");
    }

    // One bench's clock runs 3 h slow, so the entries' times are out of the
    // order of their numbers: a day still lists every entry made on it, page
    // by page, newest first by number, and counts them all.
    void entriesOfASlowClockAreInTheirDay_data() { Backends::addRows(); }
    void entriesOfASlowClockAreInTheirDay()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        for (int hour = 20; hour <= 28; ++hour) {
            for (const auto &[bench, slowBy] : {std::pair{"A", 0}, std::pair{"B", 3}}) {
                RecordEntry entry = entryAt(hour - slowBy);
                entry.serialProgrammed = bench + QString::number(hour - slowBy);
                QVERIFY(record->addEntry(entry));
            }
        }
        const auto dayOf = [&](int days, int pageSize) {
            EntryFilter filter;
            filter.since = firstDay.addDays(days);
            filter.until = firstDay.addDays(days + 1);
            QList<RecordEntry> all;
            for (qint64 before = 0;;) {
                const auto page = record->newestEntries(filter, before, pageSize);
                if (!page)
                    return QString("failed: ") + record->error();
                all << *page;
                if (page->size() < pageSize)
                    break;
                before = page->constLast().id;
            }
            const auto counts = record->countEntries(filter);
            return QString("%1 of %2").arg(serialsOf(all)).arg(counts ? counts->entries : -1);
        };
        const QString firstDayEntries = "B23 B22 B21 B20 A23 B19 A22 B18 A21 B17 A20 of 11";
        QCOMPARE(dayOf(0, 100), firstDayEntries);
        QCOMPARE(dayOf(0, 3), firstDayEntries);
        QCOMPARE(dayOf(1, 2), QString("B25 A28 B24 A27 A26 A25 A24 of 7"));
    }

    // A text matches either serial number, the chip ID, the outcome, the
    // station or the note, in any letter case, as plain text; a text that is
    // a whole serial number or chip ID on record selects that unit alone.
    void textMatchesFields_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("serials");
        const QList<QList<QString>> cases = {
            {"programmed serial", "kv0a", "KV0A2 KV0A1"},
            {"serial before", "FT77", "KV0A1"},
            {"chip ID", "0xC0FFEE", "KV0A2"},
            {"outcome", "can not PROCEED", "KV0B3"},
            {"station", "line-4", "KV0B3"},
            {"note", "replug", "KV0A2"},
            {"percent is plain", "5%", "KV0B3"},
            {"underscore is plain", "a_b", "KV0A1"},
            {"backslash is plain", "c\\d", "KV0B3"},
            {"a text like a placeholder", "%1", "KV0A1"},
            {"a quote", "o'neil", "KV0A1"},
            {"nothing matches", "zz", ""},
            {"a whole serial number others contain", "kv0", "KV0"},
            {"a whole serial number in lower case", "kv0a2", "KV0A2"},
            {"a whole serial number before", "ft77ab", "KV0A1"},
            {"a whole chip ID in lower case", "0x0badf00d", "KV0B3"},
        };
        for (const QString backend : {"sqlite", "postgresql"}) {
            for (const QList<QString> &row : cases)
                QTest::addRow("%s, %s", qPrintable(backend), qPrintable(row[0]))
                    << backend << row[1] << row[2];
        }
    }
    void textMatchesFields()
    {
        QFETCH(QString, backend);
        QFETCH(QString, text);
        QFETCH(QString, serials);
        QString &location = textRecords[backend];
        if (location.isEmpty()) {
            location = backends.freshLocation(backend);
            auto record = openRecord(location);
            QVERIFY(record);
            RecordEntry first = programming("KV0A1", "0x1234ABCD");
            first.serialBefore = "FT77AB";
            first.note = "for O'Neil, a_b, as %1 asked";
            RecordEntry second = programming("KV0A2", "0xC0FFEE01");
            second.note = "Replug it";
            RecordEntry third = programming("KV0B3", "0x0BADF00D");
            third.outcome = "Serial No. KV0B3 is on record: 5% done, c\\d! Can not proceed!!";
            third.station = "LINE-4";
            const RecordEntry fourth = programming("KV0", "0x00000004");
            for (const RecordEntry &entry : {first, second, third, fourth})
                QVERIFY(record->addEntry(entry));
        }
        auto record = openRecord(location);
        QVERIFY(record);
        QCOMPARE(serialsOf(record->newestEntries(textFilter(text), 0, 100)), serials);
        // An export of the same filter: the same entries, oldest first.
        QList<RecordEntry> exported;
        QVERIFY2(record->forEachEntry(textFilter(text), collectInto(exported)),
                 qPrintable(record->error()));
        std::reverse(exported.begin(), exported.end());
        QCOMPARE(serialsOf(exported), serials);
    }

    // Each programming counted by the class it was recorded with: programmed,
    // refused, failed or suspect, whatever its words; prompts and restores
    // are counted only among the entries, each entry's class the same as its
    // count's.
    void countsClassifyProgrammings_data() { Backends::addRows(); }
    void countsClassifyProgrammings()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        QVERIFY(record->countEntries({}));
        QCOMPARE(record->countEntries({})->entries, 0);
        QList<RecordEntry> entries;
        entries << programming("KV1", "0x1") << programming("KV2", "0x2");
        RecordEntry refused = programming("KV3", "0x3");
        refused.outcome = "Serial No. KV3 is on record for chip 0x9! Can not proceed!!";
        refused.programmed = false;
        refused.result = RecordEntry::Result::Refused;
        refused.imageAfter.clear();
        entries << refused;
        RecordEntry noChipId = refused;
        noChipId.outcome = "Chip ID can not be read! Can not proceed!!";
        noChipId.serialBefore = noChipId.serialProgrammed = "KV5";
        entries << noChipId;
        RecordEntry failed = programming("KV4", "0x4");
        failed.outcome = "Prgram FAILED!";
        failed.programmed = false;
        failed.result = RecordEntry::Result::Failed;
        entries << failed;
        RecordEntry cutOff = failed;
        cutOff.outcome = programmingStartedOutcome;
        cutOff.imageAfter.clear();
        entries << cutOff;
        RecordEntry notOpened = cutOff;
        notOpened.outcome = "Open FAILED!ERROR 3";
        entries << notOpened;
        RecordEntry prompt = entryAt(0, RecordEntry::Kind::Prompt);
        prompt.outcome = "Abort";
        RecordEntry restore = programming("KV1", "0x1");
        restore.kind = RecordEntry::Kind::Restore;
        restore.result = RecordEntry::Result::None;
        // Programmed in words, yet its chip lists another number: the class decides.
        RecordEntry suspect = programming("KV6", "0x6");
        suspect.result = RecordEntry::Result::Suspect;
        entries << prompt << restore << suspect;
        for (RecordEntry &entry : entries) {
            entry.station = "bench-7";
            QVERIFY(record->addEntry(entry));
        }
        const std::optional<EntryCounts> all = record->countEntries({});
        QVERIFY2(all, qPrintable(record->error()));
        QCOMPARE(all->entries, 10);
        QCOMPARE(all->programmed, 2);
        QCOMPARE(all->refused, 2);
        QCOMPARE(all->failed, 3);
        QCOMPARE(all->suspect, 1);
        // Each entry's own class, as the window marks it, agrees with the counts.
        QMap<RecordEntry::Result, qint64> results;
        QVERIFY(record->forEachEntry({}, [&](const RecordEntry &entry) {
            ++results[entry.result];
        }));
        QCOMPARE(results.value(RecordEntry::Result::Programmed), all->programmed);
        QCOMPARE(results.value(RecordEntry::Result::Refused), all->refused);
        QCOMPARE(results.value(RecordEntry::Result::Failed), all->failed);
        QCOMPARE(results.value(RecordEntry::Result::Suspect), all->suspect);
        QCOMPARE(results.value(RecordEntry::Result::None), 2);
        // The window's list: prompts left out, and its newest entries from a number on.
        EntryFilter listed;
        listed.withoutPrompts = true;
        const auto withoutPrompts = record->newestEntries(listed, 0, 100);
        QVERIFY2(withoutPrompts, qPrintable(record->error()));
        QCOMPARE(withoutPrompts->size(), 9);
        for (const RecordEntry &entry : *withoutPrompts)
            QVERIFY(entry.kind != RecordEntry::Kind::Prompt);
        listed.fromId = withoutPrompts->at(2).id;
        const auto newest = record->newestEntries(listed, 0, 100);
        QVERIFY(newest);
        QCOMPARE(newest->size(), 3);
        QCOMPARE(newest->constLast().id, listed.fromId);
        const std::optional<EntryCounts> kv3 = record->countEntries(textFilter("KV3"));
        QVERIFY(kv3);
        QCOMPARE(kv3->entries, 1);
        QCOMPARE(kv3->refused, 1);
        QCOMPARE(kv3->programmed + kv3->failed + kv3->suspect, 0);
        // An entry handed over without its class (by a caller that predates
        // it) is classed as its words were before the record kept the class;
        // counts can be taken per station.
        RecordEntry unclassed = refused;
        unclassed.serialBefore = unclassed.serialProgrammed = "KV7";
        unclassed.result = RecordEntry::Result::None;
        unclassed.station = "bench-8";
        QVERIFY(record->addEntry(unclassed));
        EntryFilter atBench8;
        atBench8.station = "bench-8";
        const std::optional<EntryCounts> bench8 = record->countEntries(atBench8);
        QVERIFY2(bench8, qPrintable(record->error()));
        QCOMPARE(bench8->entries, 1);
        QCOMPARE(bench8->refused, 1);
        EntryFilter later;
        later.since = QDateTime::currentDateTimeUtc().addSecs(60);
        QCOMPARE(record->countEntries(later)->entries, 0);
    }

private:
    Backends backends;
    QMap<QString, QString> textRecords; // the record of textMatchesFields, per backend
};

QTEST_GUILESS_MAIN(TestRecordQuery)
#include "test_record_query.moc"
