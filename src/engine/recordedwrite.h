// A raw image written over an open device as an entry of its own on the
// production record, claiming no number: a restore writes back the image
// from before, an erase a blank one.
#pragma once

#include "joboutcome.h"
#include "programmingjob.h"
#include "record/recordentry.h"

#include <functional>

namespace kestrova::engine {

struct RecordedWrite {
    // The lines of the kind of write: how it went, and what a record that
    // does not take its outcome leaves.
    QString done;
    QString failed;
    QString notOnRecord;
    RecordUse record;
    std::function<void(const QString &)> log;

    // Begins `entry` on record before the write, so that no write goes
    // untraced, writes `image` and reads it back, and completes the entry with
    // the outcome and the image after before the outcome is logged. Enters
    // into `result` what the device, the record and the job came to.
    void run(FT_HANDLE handle, const record::RecordEntry &entry, const QByteArray &image,
             JobOutcome &result) const;

private:
    void end(JobOutcome &result, Ending ending, const QString &line) const;
};

} // namespace kestrova::engine
