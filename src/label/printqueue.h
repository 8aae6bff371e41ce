// A job to a CUPS queue, through the system's print service (libcups; the
// server as CUPS_SERVER or the client configuration names it).
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrova::label {

enum class JobFormat {
    Pdf, // the queue's filters turn it into what its printer takes
    Raw, // passed to the printer as it is (ZPL to a label printer)
};

// Sends `data` to `queue` as one job named `title`, on a connection of its
// own that gives up on a server that does not answer within seconds; empty
// when the server took the whole job, otherwise why not, in its words.
QString submitJob(const QString &queue, const QString &title, const QByteArray &data,
                  JobFormat format);

} // namespace kestrova::label
