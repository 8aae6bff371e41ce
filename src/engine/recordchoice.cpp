/*
 * Builds a RecordChoice from the desk default, from a configuration file's record setting, or from
 * a location text, and derives from it the problem, the line for messages and the text another
 * configuration file would write. forConfig falls back to forDesk when the setting names no
 * record, and it leaves the location unparsed when the setting already has a problem. problem()
 * puts the setting's problem before the location's.
 */
#include "recordchoice.h"

#include <QFileInfo>

namespace kestrova::engine {

using record::RecordLocation;

namespace {

QString folderOf(const QString &configPath)
{
    return QFileInfo(configPath).absolutePath();
}

} // namespace

RecordChoice RecordChoice::forDesk()
{
    RecordChoice choice;
    choice.location_ = RecordLocation::parse(QString());
    return choice;
}

RecordChoice RecordChoice::forConfig(const QString &configPath, const RecordSetting &setting)
{
    // A setting that names no record gives the desk choice, so named_ stays false.
    if (!setting.named)
        return forDesk();
    RecordChoice choice;
    choice.named_ = true;
    choice.text_ = setting.text;
    choice.settingProblem_ = setting.problem;
    // With a setting problem the location keeps its default; problem() reports the setting's
    // problem first, so that default is never used.
    if (setting.problem.isEmpty())
        choice.location_ = RecordLocation::parse(setting.text, folderOf(configPath));
    return choice;
}

RecordChoice RecordChoice::forLocation(const QString &location)
{
    RecordChoice choice;
    choice.named_ = true;
    choice.text_ = location;
    choice.location_ = RecordLocation::parse(location);
    return choice;
}

bool RecordChoice::operator==(const RecordChoice &other) const
{
    // text_ is left out: two texts that parse to the same location compare equal.
    return named_ == other.named_ && settingProblem_ == other.settingProblem_
           && location_ == other.location_;
}

QString RecordChoice::problem() const
{
    if (!settingProblem_.isEmpty())
        return settingProblem_;
    return location_.isValid() ? QString() : location_.problem();
}

QString RecordChoice::display() const
{
    return problem().isEmpty() ? location_.display() : problem();
}

QString RecordChoice::textFor(const QString &configPath) const
{
    // If text_ parsed from the new file's folder still gives the same location it is written as
    // is, as is any text of another backend; a relative SQLite path such as "prod.db" read from
    // another folder would name another file, so the absolute path is written instead.
    const bool sameFromThere = RecordLocation::parse(text_, folderOf(configPath)) == location_;
    if (sameFromThere || location_.backend() != RecordLocation::Backend::Sqlite)
        return text_;
    return location_.sqlitePath();
}

} // namespace kestrova::engine
