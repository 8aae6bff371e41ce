#include "labelprinter.h"

#include "labeldrawing.h"
#include "labelzpl.h"
#include "printqueue.h"

#include <QDir>
#include <QGuiApplication>
#include <QSaveFile>

namespace kestrova::label {

LabelPrinter::LabelPrinter(LabelSettings labelSettings) : settings(std::move(labelSettings)) {}

QString LabelPrinter::filePath(const LabelContent &content) const
{
    const char *const suffix = settings.format == FileFormat::Png ? ".png" : ".pdf";
    return QDir(settings.outputFolder).filePath(content.fileStem() + suffix);
}

// Through a temporary file renamed into place: a label file is either
// whole or not there, never half written.
QString LabelPrinter::writeFile(const LabelContent &content) const
{
    if (!QDir().mkpath(settings.outputFolder))
        return QString("folder %1 cannot be created").arg(settings.outputFolder);
    QSaveFile file(filePath(content));
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(LabelDrawing(settings, content).file(settings.format));
    if (!file.commit())
        return file.errorString();
    return QString();
}

LabelOutcome LabelPrinter::print(const LabelContent &content) const
{
    if (!settings.problem.isEmpty())
        return {false, settings.problem};
    // Text is drawn with fonts, which only a GUI application has; without
    // one Qt would end the program at the first font.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {false, "labels are drawn only where a GUI application runs"};
    QStringList failures;
    const auto tell = [&failures](const QString &output, const QString &why) {
        if (!why.isEmpty())
            failures << output + ": " + why;
    };
    if (!settings.outputFolder.isEmpty())
        tell("file " + filePath(content), writeFile(content));
    if (!settings.printer.isEmpty())
        tell("printer " + settings.printer,
             submitJob(settings.printer, content.serial, LabelDrawing(settings, content).pdf(),
                       JobFormat::Pdf));
    if (!settings.zplQueue.isEmpty())
        tell("ZPL queue " + settings.zplQueue,
             submitJob(settings.zplQueue, content.serial, labelZpl(settings, content),
                       JobFormat::Raw));
    return {failures.isEmpty(), failures.join("; ")};
}

} // namespace kestrova::label
