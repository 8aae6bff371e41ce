// One production bench in a process of its own, for the record's tests: the
// real window on simulated devices, programming new units one after another
// against the production record its configuration file names.
//
//   production_worker CONFIG BENCH COUNT
//
// Opens CONFIG through the Open dialog, switches Gen.. on, then COUNT times
// plugs in a new device (chip BENCH-<n>), presses Write EEProm and unplugs
// it. A number another bench took meanwhile is refused; the window then has
// the next one ready, and Write EEProm is pressed again. Prints each
// programmed serial number on a line of its own, and each refusal on
// standard error.
//
// The generated digits count up from 000000 instead of being random, so that
// two benches started together go for the same numbers at the same moments
// and the record has to decide between them again and again.
#include "guitest.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include <cstdio>

namespace {

using namespace kestrova::d2xx;

// The watcher never lists the devices, so no flash prompt interrupts the run.
const int neverMs = 24 * 60 * 60 * 1000;
// Tries for one unit before the run gives up. Counting up in step, the other
// bench may win the race for the next number many times in a row.
const int maxTries = 1000;

int failed(const QString &why)
{
    std::fprintf(stderr, "production_worker: %s\n", qPrintable(why));
    return 1;
}

// Presses Write EEProm until the unit is programmed; its serial number, or
// none when the window refused it for another reason.
std::optional<std::string> programUnit(MainWindow &window, SimulatedBus &bench, const std::string &name)
{
    for (int attempt = 0; attempt < maxTries; ++attempt) {
        guitest::writeEEProm(&window);
        const QString last = guitest::logLines(&window).constLast();
        if (last.endsWith(" -> Progam OK"))
            return serialOf(bench.image(name));
        if (!last.contains(" is on record for chip ")) {
            failed("unexpected log line: " + last);
            return std::nullopt;
        }
        std::fprintf(stderr, "refused: %s\n", qPrintable(last));
    }
    failed(QString("%1 still refused after %2 tries").arg(QString::fromStdString(name)).arg(maxTries));
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 4)
        return failed("usage: production_worker CONFIG BENCH COUNT");
    const QString config = QString::fromLocal8Bit(argv[1]);
    const std::string benchName = argv[2];
    const int count = std::atoi(argv[3]);

    auto bench = std::make_shared<SimulatedBus>();
    installBus(bench);
    int status = 0;
    {
        MainWindow window(nullptr, neverMs);
        int drawn = 0;
        MainWindowTestAccess::setUuidSource(window, [&drawn] {
            return QUuid(QString("{%1a5-1111-4111-8111-111111111111}").arg(drawn++, 6, 16, QChar('0')));
        });
        window.show();
        guitest::openConfiguration(&window, config);
        if (!guitest::logLines(&window).isEmpty())
            return failed(guitest::logLines(&window).join('\n'));
        QTest::mouseClick(guitest::child<QCheckBox>(&window, "genserialchb"), Qt::LeftButton);

        for (int unit = 0; unit < count && status == 0; ++unit) {
            const std::string name = benchName + "-" + std::to_string(unit);
            bench->attach(name, freshImage("NEW"));
            const std::optional<std::string> serial = programUnit(window, *bench, name);
            bench->detach(name);
            if (serial)
                std::printf("%s\n", serial->c_str());
            else
                status = 1;
        }
    }
    installBus(nullptr);
    return status;
}
