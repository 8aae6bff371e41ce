// The two functions the label module offers, by the names the loader looks
// them up by. Both sides are built from one source tree and use one Qt, so
// the module's C entry points take and give our C++ types.
#pragma once

#include "labelcontent.h"
#include "labeloutcome.h"
#include "labelsettings.h"

class QCoreApplication;

extern "C" {

// A QGuiApplication (drawing text needs one) over the caller's arguments,
// which must outlive it; the caller owns it.
using KestrovaLabelApplication = QCoreApplication *(int *argc, char **argv);
QCoreApplication *kestrova_label_application(int *argc, char **argv);

// Makes one unit's label and hands it to every output `settings` names.
using KestrovaLabelPrint = void(const kestrova::label::LabelSettings *settings,
                                const kestrova::label::LabelContent *content,
                                kestrova::label::LabelOutcome *outcome);
void kestrova_label_print(const kestrova::label::LabelSettings *settings,
                          const kestrova::label::LabelContent *content,
                          kestrova::label::LabelOutcome *outcome);
}
