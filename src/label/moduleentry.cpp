/*
 * Implements the module's two entry points: a caller-owned QGuiApplication, and a label printed by
 * a LabelPrinter built from the settings.
 */
#include "moduleentry.h"

#include "labelprinter.h"

#include <QGuiApplication>

QCoreApplication *kestrova_label_application(int *argc, char **argv)
{
    return new QGuiApplication(*argc, argv);
}

void kestrova_label_print(const kestrova::label::LabelSettings *settings,
                          const kestrova::label::LabelContent *content,
                          kestrova::label::LabelOutcome *outcome)
{
    *outcome = kestrova::label::LabelPrinter(*settings).print(*content);
}
