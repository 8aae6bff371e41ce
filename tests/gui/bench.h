// A simulated bench installed as the device layer's bus for one test's lifetime.
#pragma once

#include "d2xx/simulatedbus.h"

#include <QFile>
#include <QTemporaryDir>

// How many calls of this kind the bench has recorded.
inline int callsOf(const kestrova::d2xx::SimulatedBus &bench, kestrova::d2xx::Call kind)
{
    int count = 0;
    for (const auto &call : bench.calls())
        count += call.call == kind;
    return count;
}

// The user's data folder in a temporary folder of its own while it lives, so
// that each window starts with an empty default production record.
struct FreshUserData {
    QTemporaryDir folder;
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    FreshUserData() { qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path())); }
    ~FreshUserData() { qputenv("XDG_DATA_HOME", before); }
};

// Created before a window and destroyed after it: a simulated bench in place
// of USB, and a fresh production record.
struct InstalledBench {
    FreshUserData userData;
    std::shared_ptr<kestrova::d2xx::SimulatedBus> bench;
    explicit InstalledBench(std::shared_ptr<kestrova::d2xx::SimulatedBus> simulated =
                                std::make_shared<kestrova::d2xx::SimulatedBus>())
        : bench(std::move(simulated))
    {
        kestrova::d2xx::installBus(bench);
    }
    ~InstalledBench() { kestrova::d2xx::installBus(nullptr); }
    kestrova::d2xx::SimulatedBus *operator->() const { return bench.get(); }
};
