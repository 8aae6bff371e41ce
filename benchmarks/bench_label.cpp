// The time to make one unit's label: the QR code encoded and the label drawn
// into a one-page PDF (what a printer gets), a 300 dpi PNG, and ZPL; the
// median of many rounds, each with its own serial number.
//   bench_label [--smoke]   (--smoke: a few rounds, every figure still printed)
#include "label/labeldrawing.h"
#include "label/labelzpl.h"
#include "median.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>
#include <functional>

using namespace kestrova::label;

namespace {

// Milliseconds per call of `make` for the unit of each round, as the median.
double medianMs(int rounds, const std::function<QByteArray(const LabelContent &)> &make)
{
    std::vector<double> samples;
    qint64 bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const LabelContent unit{QString("KV%1").arg(round, 6, 16, QChar('0')).toUpper(),
                                "0x1A2B3C4D", QDate(2026, 12, 13), "bench.FTDIconf"};
        QElapsedTimer timer;
        timer.start();
        bytes += make(unit).size();
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    return bytes > 0 ? median(samples) : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const int rounds = app.arguments().contains("--smoke") ? 3 : 300;
    LabelSettings settings;
    settings.lines = {"Lot 7 {config}", "Made {date}"};
    const auto drawn = [&settings](FileFormat format) {
        return [&settings, format](const LabelContent &unit) {
            return LabelDrawing(settings, unit).file(format);
        };
    };
    // The first label loads the fonts; it is not what a bench waits for.
    LabelDrawing(settings, {"KV000000", "", QDate(2026, 12, 13), ""}).pdf();
    std::printf("one label rendered (PDF, with QR)   median %8.2f ms over %d\n",
                medianMs(rounds, drawn(FileFormat::Pdf)), rounds);
    std::printf("one label rendered (PNG 300 dpi)    median %8.2f ms over %d\n",
                medianMs(rounds, drawn(FileFormat::Png)), rounds);
    std::printf(
        "one label as ZPL                    median %8.2f ms over %d\n",
        medianMs(rounds,
                 [&settings](const LabelContent &unit) { return labelZpl(settings, unit); }),
        rounds);
    return 0;
}
