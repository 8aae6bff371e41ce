// The production record's tables and their versions.
#pragma once

#include "recordlocation.h"

#include <QSqlDatabase>
#include <QSqlError>

// The schema is built by an ordered list of steps; the record keeps the number
// of the last step applied in the table record_schema. A fresh record and an
// older one are both brought up to date by applying the missing steps in
// order, each in a transaction of its own together with its version number,
// so a record is always at one version or the next, never in between. Two
// programs upgrading one record at once apply each step once: a step takes the
// write lock, then reads the version again.
//
//   1  record_schema; record_entries: one row per programming attempt and per
//      prompt outcome
//   2  record_claims: one row per serial number, with the chip that holds it
//      (the primary key makes a number one chip's at most); filled from the
//      successful programmings already on record, the earliest for each number
//   3  an index on the chip of each claim: the number a chip holds is found
//      at once in a record of millions of entries
//   4  record_entries.port: the USB port the device was programmed at (empty
//      for older entries)
//   5  entries of a third kind, restore; indexes on the entries' chip and
//      on the serial number they listed before
//   6  an index on the entries' times: a day or a shift is found at once,
//      whatever the order of the entries' numbers
//   7  record_entries.settings_sha256 and settings_differ: the fingerprint of
//      the settings a programming wrote and whether they differ from its
//      configuration file's (NULL for older entries: unknown)
//   8  record_entries.outcome_class: how each programming ended, as the
//      engine classed it (older entries classed by the rule their counts
//      followed, see classOfOlderEntries); record_entries.position: the
//      station position a unit was programmed at (empty for older entries);
//      shifts: when a shift began at each station
//   9  serial_plans and serial_plan_numbers: the serial numbers a line plans
//      (a sequence or a list), which are drawn, used and by which chip
//  10  record_entries.label_state and label_failure: whether a programmed
//      unit's label was made, and why not ('' for entries without a label)
//  11  record_entries.bus_check and bus_check_reason: whether a unit reset on
//      the bus after programming was listed with its new identity ('' for
//      none asked and for older entries)
namespace kestrova::record::schema {

int latestVersion();
// The step that gives the entries their port.
inline constexpr int portVersion = 4;
// The step that indexes the entries' times, and the index.
inline constexpr int timeIndexVersion = 6;
inline constexpr char timeIndex[] = "record_entries_time";
// The step that gives the entries the fingerprint of their settings.
inline constexpr int settingsVersion = 7;
// The step that gives the entries their class and position, and the shifts.
inline constexpr int classVersion = 8;
// The step that gives the entries their label's outcome.
inline constexpr int labelVersion = 10;
// The step that gives the entries the bus check after a reset.
inline constexpr int busCheckVersion = 11;

// An SQL expression over a row of record_entries: the class (as
// RecordEntry::resultName names it) that the entries made before the
// classVersion step were counted in, from their words. A programming that
// programmed its device is programmed; one that has no image after and whose
// outcome ends in refusalEnding is
// refused; any other programming failed; prompts and restores have none.
// Fills the class of those entries, and gives it to a record of that age
// read without an upgrade.
QString classOfOlderEntries();

// The record's version: 0 when it has no schema yet. Takes no lock.
bool readVersion(const QSqlDatabase &db, RecordLocation::Backend backend, int &version,
                 QSqlError &error);

// The tables (and views) of the database, those of SQLite itself aside: in a
// database of version 0, another program's.
bool countTables(const QSqlDatabase &db, RecordLocation::Backend backend, int &tables,
                 QSqlError &error);

// Applies the steps after the record's version, up to `target`.
bool upgrade(const QSqlDatabase &db, RecordLocation::Backend backend, int target, QSqlError &error);

} // namespace kestrova::record::schema
