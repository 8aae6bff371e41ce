// A configuration file's text for a test or a benchmark, built key by key.
#pragma once

#include "writefile.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QPair>
#include <QString>

// Groups come out in the order their first key was set, keys in the order
// they were set (setting a key again replaces its value in place). Values are
// written as given, with no INI quoting or escaping, so that a test writes
// exactly the bytes it means (control characters, UTF-8, a comma).
class ConfigFixture
{
public:
    // The CBUS functions of most fixtures: the two LEDs, the transmit
    // enable, power enable and sleep.
    static QByteArrayList usualCbus() { return {"TXLED#", "RXLED#", "TXDEN", "PWREN#", "SLEEP#"}; }

    ConfigFixture &set(const QByteArray &group, const QByteArray &key, const QByteArray &value)
    {
        Group &entries = groupNamed(group);
        for (auto &entry : entries.second) {
            if (entry.first == key) {
                entry.second = value;
                return *this;
            }
        }
        entries.second.append({key, value});
        return *this;
    }

    // [General]
    ConfigFixture &vendorId(const QByteArray &id) { return general("VendorID", id); }
    ConfigFixture &productId(const QByteArray &id) { return general("ProduktID", id); }
    ConfigFixture &manufacturer(const QByteArray &name) { return general("Manufacturer", name); }
    ConfigFixture &description(const QByteArray &text) { return general("Description", text); }
    ConfigFixture &serialNumber(const QByteArray &serial)
    {
        return general("SerialNumber", serial);
    }
    ConfigFixture &manufacturerId(const QByteArray &prefix)
    {
        return general("ManufacturerId", prefix);
    }
    ConfigFixture &maxPower(int milliamps)
    {
        return general("MaxPower", QByteArray::number(milliamps));
    }
    ConfigFixture &pnp(bool on) { return general("PnP", flag(on)); }
    ConfigFixture &pullDownEnable(bool on) { return general("PullDownEnable", flag(on)); }
    ConfigFixture &selfPowered(bool on) { return general("SelfPowered", flag(on)); }
    ConfigFixture &remoteWakeUp(bool on) { return general("RemoteWakeUp", flag(on)); }
    ConfigFixture &highCurrent(bool on) { return general("HighCurrent", flag(on)); }
    ConfigFixture &extOsc(bool on) { return general("ExtOsc", flag(on)); }
    ConfigFixture &d2xxDriver(bool on) { return general("D2XXDriver", flag(on)); }

    // [IO-Inversion]: one signal by its key (RXD, TXD, RTS, ...), or all
    // eight, those in `invertedSignals` inverted and the others not.
    ConfigFixture &inverted(const QByteArray &signal, bool on = true)
    {
        return set("IO-Inversion", signal, flag(on));
    }
    ConfigFixture &inversions(const QByteArrayList &invertedSignals)
    {
        for (const char *signal : {"RXD", "TXD", "RTS", "CTS", "DTR", "DSR", "DCD", "RI"})
            inverted(signal, invertedSignals.contains(signal));
        return *this;
    }

    // [CBUS]: CBus0, CBus1, ... in the order given.
    ConfigFixture &cbus(const QByteArrayList &functions = usualCbus())
    {
        for (int pin = 0; pin < functions.size(); ++pin)
            set("CBUS", "CBus" + QByteArray::number(pin), functions[pin]);
        return *this;
    }

    // [Production]
    ConfigFixture &record(const QByteArray &location)
    {
        return set("Production", "Record", location);
    }

    QByteArray text() const
    {
        QByteArray text;
        for (const Group &group : groups) {
            text += '[' + group.first + "]\n";
            for (const auto &[key, value] : group.second)
                text += key + '=' + value + '\n';
        }
        return text;
    }

    // Writes the text to `path`, replacing the file, and returns `path`.
    QString writeTo(const QString &path) const { return writeFile(path, text()); }

private:
    using Group = QPair<QByteArray, QList<QPair<QByteArray, QByteArray>>>;

    static QByteArray flag(bool on) { return on ? "true" : "false"; }

    ConfigFixture &general(const QByteArray &key, const QByteArray &value)
    {
        return set("General", key, value);
    }

    Group &groupNamed(const QByteArray &name)
    {
        for (Group &group : groups) {
            if (group.first == name)
                return group;
        }
        groups.append({name, {}});
        return groups.last();
    }

    QList<Group> groups;
};
