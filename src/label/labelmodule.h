// Drawing and printing labels need QtGui, libqrencode and CUPS, which take a
// good part of a program's start to load. They live in a module of their
// own, loaded the first time a label is made (or a program that may make
// labels starts), so that every other run starts without them.
#pragma once

#include "labelcontent.h"
#include "labeloutcome.h"
#include "labelsettings.h"

#include <QCoreApplication>

#include <memory>

namespace kestrova::label {

// A GUI application, for a program that draws labels but shows no window;
// null when the label module cannot be loaded (printLabel then says why).
std::unique_ptr<QCoreApplication> makeDrawingApplication(int &argc, char **argv);

// Makes `content`'s label with `settings`, through the label module: not
// printed, with why, when the module cannot be loaded.
LabelOutcome printLabel(const LabelSettings &settings, const LabelContent &content);

} // namespace kestrova::label
