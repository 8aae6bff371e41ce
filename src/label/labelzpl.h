// One unit's label as ZPL, the language of most thermal label printers: the
// same content and layout as LabelDrawing, drawn by the printer itself at
// 203 dpi (8 dots per mm).
#pragma once

#include "labelcontent.h"
#include "labelsettings.h"

#include <QByteArray>

namespace kestrova::label {

// ^XA ... ^XZ, UTF-8 text (^CI28); characters that ZPL treats as commands
// are sent as hexadecimal escapes (^FH), so an operator's text never
// becomes a command.
QByteArray labelZpl(const LabelSettings &settings, const LabelContent &content);

} // namespace kestrova::label
