#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "engine/devicereader.h"
#include "engine/devicesettings.h"
#include "engine/productionworker.h"
#include "engine/recordchoice.h"
#include "engine/serialgenerator.h"
#include "engine/settingsdifference.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class MainWindow;
}
class AboutWidget;
class FTDIDevThread;
namespace kestrova::engine {
class DeviceWatcher;
}
class QComboBox;
class QLabel;
class QMessageBox;
class RecordWindow;

// The one main window: binds the form, shows the device list, the log and the
// state of the bench, and asks at the flash prompt. Programming and the
// production record are the engine's (engine/), on the bench's own thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr, int pollIntervalMs = 1000);
    virtual ~MainWindow();

    // Opens the configuration file at `path` as Open Config does once a file
    // is chosen (a line PC starts with its bench armed).
    void openConfiguration(const QString &path);

protected:
    // An open flash prompt lapses with the window.
    void closeEvent(QCloseEvent *event) override;

private:
    void logMsg(QString MSG);
    int readFTDIEE();
    QString generateID();

private slots:
    void autoID(bool b);
    void ftdiDevChange(QStringList DevIDs);
    void saveConfFile();
    void openConfFile();
    void writeFTDIEE();
    void update();

private:
    // A configuration key and the widget that shows it.
    struct ConfigKey {
        QString key;
        QWidget *widget;
    };
    // How a flash prompt ended.
    enum class PromptOutcome { Ok, Abort, Closed, Lapsed };
    // What the window is used as. A cancelled dialog stops the prompts but
    // leaves a bench on the record and rules of its last configuration.
    enum class Use { Desk, ArmedBench, OpenCancelled, SaveCancelled };

    void fillCbusLists();
    void sizeWindowToTheForm();
    void addStatusLabels();
    QList<QComboBox *> cbusBoxes() const;
    QList<ConfigKey> configKeys() const;
    kestrova::engine::DeviceSettings formSettings() const;
    void showSettings(const kestrova::engine::DeviceSettings &settings);
    // The form against the settings of the configuration file in use.
    void watchFormEdits();
    void useFileSettings(const std::optional<kestrova::engine::DeviceSettings> &file);
    void compareFormWithFile();
    QString formChangesText(qsizetype shown) const;
    void watchDevices(int pollIntervalMs);
    void connectBench();
    // Programs the form into the single attached device on the bench's thread
    // (writeFTDIEE); with `onlySerial`, only if that device lists it.
    void programDevice(const std::optional<QString> &onlySerial);
    void programmingDone(const kestrova::engine::JobOutcome &outcome);
    void restoreUnit(const QString &chipId);
    void restoreDone();
    void setBusy(bool busy);
    void recordProgrammedSerial(const QString &programmed);
    void showGeneratedSerial();
    void serialChecked(const QString &serial, bool onRecord);
    void prepareNextSerial();
    bool refuseTooLongId();
    // The numbers of the configuration in use ([Production] Serials): any but
    // random come from the bench's thread, and the form only shows them.
    void useSerials(const kestrova::engine::SerialScheme &scheme);
    void plannedNumbers(const QString &next, qint64 left);
    // Production bench
    void armBench(const kestrova::engine::RecordChoice &choice);
    void disarmBench(Use cancelled);
    kestrova::engine::Place placeOfWork() const;
    void considerOffer(const QString &serial);
    void offerDecided(quint64 ticket, const QString &serial, kestrova::engine::Offer offer,
                      const QString &why);
    void noteDeviceAttachedBefore();
    void recordOpened(const kestrova::engine::RecordState &state);
    void recordStateChanged(const kestrova::engine::RecordState &state);
    void offerToFlash(const QString &serial);
    void addUnitToPrompt(QMessageBox *prompt, const QString &listed) const;
    // The number a unit listing `listed` is to get: its own with
    // Serials=keep, else the form's.
    QString numberToProgram(const QString &listed) const;
    void flashPromptEnded(const QString &serial, PromptOutcome outcome);
    void lapseFlashPrompt();
    // What the status bar shows: the unit at hand and the bench.
    void showUnitOutcome(const kestrova::engine::JobOutcome &outcome);
    void showUnitNotProgrammed(const QString &why);
    enum class UnitShown { Programmed, NotProgrammed };
    void showUnit(const QString &text, UnitShown shown);
    QFont unitFont(qreal scale) const;
    void reserveUnitPanel();
    void clearUnitOutcomeUnlessListed(const QStringList &listed);
    void showBenchState();
    // Where the file dialogs start.
    QString configFolder() const;
    void rememberConfigFolder(const QString &file);
    // The record window on the record in use, made anew when that has changed.
    void showRecordWindow();
    // A station window on a configuration file the user chooses.
    void openStation();

    Ui::MainWindow *ui;
    // The window's read record: the engine's outcome of the last read, and
    // the settings it read.
    kestrova::engine::JobOutcome lastRead;
    kestrova::engine::DeviceSettings settingsRead;
    // Hears of devices from the device layer's plug notifications; the
    // window's reads run on its device thread.
    std::unique_ptr<kestrova::engine::DeviceWatcher> watcher;
    // Polls for devices instead where there are no plug notifications; null otherwise.
    FTDIDevThread *devThread;
    QString filename;
    QString activeID;
    QStringList FlashedIDs;
    AboutWidget *about;
    std::unique_ptr<RecordWindow> recordWindow;
    // The start of this shift, as the record window shows it.
    const QDateTime started = QDateTime::currentDateTimeUtc();

    // The programming and the production record, on a thread of their own.
    std::unique_ptr<kestrova::engine::Bench> bench;
    // The record in use, and whether it can be reached.
    kestrova::engine::RecordChoice recordChoice;
    kestrova::engine::RecordState recordState;
    // The outcome of the last unit could not be recorded: no device is
    // offered until a configuration file is opened or saved again.
    bool benchHalted = false;
    Use use = Use::Desk;
    // The serial number a programming under way takes from the form.
    QString serialBeingProgrammed;
    // Each device list gets a ticket; an answer about an older list is late.
    quint64 listTicket = 0;
    // A device left unoffered while the record was down, offered once it is back.
    QString offerDeferred;
    // Generated numbers the record holds: never shown again.
    QSet<QString> serialsOnRecord;

    // The flash prompt while it is open; a new device list makes it lapse.
    QPointer<QMessageBox> flashPrompt;
    // The configuration file last saved or opened, in use or not: the file
    // dialogs start in its folder.
    QString lastConfigFile;
    int programmedThisRun = 0;
    // The outcome of the unit at hand, and the serial number it was listed with.
    QLabel *unitOutcomeLabel = nullptr;
    QString unitOutcomeDevice;
    QLabel *benchStateLabel = nullptr;
    // The settings of the configuration file in use, as opened or saved, and
    // the settings in which the form programs a unit otherwise: the form
    // stays editable, and says so.
    std::optional<kestrova::engine::DeviceSettings> fileSettings;
    QList<kestrova::engine::SettingChange> formChanges;
    // The form is being filled (a file opened, a device read): it is compared
    // once it is whole.
    bool fillingForm = false;
    // Source of the random UUIDs behind generated serial numbers.
    std::function<QUuid()> newUuid = &QUuid::createUuid;
    kestrova::engine::SerialGenerator generator{[this] { return newUuid(); }};
    // Where the units' numbers come from, and for a sequence or a list the
    // numbers left on record (none until the bench has told them).
    kestrova::engine::SerialScheme serials;
    std::optional<qint64> numbersLeft;

    friend struct MainWindowTestAccess;
};

#endif // MAINWINDOW_H
