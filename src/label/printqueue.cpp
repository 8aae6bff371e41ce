#include "printqueue.h"

#include <cups/cups.h>

namespace kestrova::label {

namespace {

QString lastCupsError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

} // namespace

QString submitJob(const QString &queue, const QString &title, const QByteArray &data,
                  JobFormat format)
{
    const QByteArray name = queue.toUtf8();
    const QByteArray jobTitle = title.toUtf8();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), jobTitle.constData(), 0,
                                  nullptr);
    if (job == 0)
        return lastCupsError();
    const char *const mime = format == JobFormat::Raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, jobTitle.constData(), mime, 1)
            != HTTP_STATUS_CONTINUE
        || cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.constData(), size_t(data.size()))
               != HTTP_STATUS_CONTINUE) {
        const QString why = lastCupsError();
        cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
        return why;
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return lastCupsError();
    return QString();
}

} // namespace kestrova::label
