#include "printqueue.h"

#include <cups/cups.h>

#include <memory>

namespace kestrova::label {

namespace {

// A print server that does not answer costs a unit's label, not the bench:
// connecting and each exchange give up after these.
const int connectTimeoutMs = 5000;
const double exchangeTimeoutS = 10;

QString lastCupsError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

using Connection = std::unique_ptr<http_t, decltype(&httpClose)>;

// A connection of its own to the server libcups would use (CUPS_SERVER, the
// client configuration), with bounded waits; none when it cannot be reached.
Connection connectToServer()
{
    Connection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 connectTimeoutMs, nullptr),
                    &httpClose);
    if (http)
        httpSetTimeout(http.get(), exchangeTimeoutS, nullptr, nullptr);
    return http;
}

} // namespace

QString submitJob(const QString &queue, const QString &title, const QByteArray &data,
                  JobFormat format)
{
    const Connection http = connectToServer();
    if (!http)
        return QString("print server %1 cannot be reached").arg(QString::fromUtf8(cupsServer()));
    const QByteArray name = queue.toUtf8();
    const QByteArray jobTitle = title.toUtf8();
    const int job = cupsCreateJob(http.get(), name.constData(), jobTitle.constData(), 0, nullptr);
    if (job == 0)
        return lastCupsError();
    const char *const mime = format == JobFormat::Raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
    if (cupsStartDocument(http.get(), name.constData(), job, jobTitle.constData(), mime, 1)
            != HTTP_STATUS_CONTINUE
        || cupsWriteRequestData(http.get(), data.constData(), size_t(data.size()))
               != HTTP_STATUS_CONTINUE) {
        const QString why = lastCupsError();
        cupsFinishDocument(http.get(), name.constData());
        cupsCancelJob2(http.get(), name.constData(), job, 0);
        return why;
    }
    if (cupsFinishDocument(http.get(), name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return lastCupsError();
    return QString();
}

} // namespace kestrova::label
