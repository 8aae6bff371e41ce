#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "ftd2xx.h"
#include "record/programmingattempt.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace Ui {
class MainWindow;
}
class AboutWidget;
class FTDIDevThread;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QSettings;

// Writes `str` into the `len`-byte buffer `chr` as a zero-terminated Latin-1
// string: at most len - 1 characters, a character outside Latin-1 (or U+0000,
// which cannot stand inside such a string) as '?'.
void QString2CharArray(QString str, char *chr, int len);

// The one main window: owns the form, the device watcher and all state of
// reading, programming, configuration files and the production run.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr, int pollIntervalMs = 1000);
    virtual ~MainWindow();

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
    // A configuration file key (with its group, if any) and the widget it stores.
    struct ConfigKey {
        QString key;
        QWidget *widget;
    };
    // A form widget and the record field it shows. A read shows the field in
    // the widget, programming takes the field from it: one table for both ways.
    struct FieldBinding {
        QWidget *widget; // check box, spin box or CBUS combo box
        std::variant<WORD FT_PROGRAM_DATA::*, UCHAR FT_PROGRAM_DATA::*> field;
    };
    // A text field and the record's string of `size` bytes (terminator included).
    struct TextBinding {
        QLineEdit *edit;
        char *FT_PROGRAM_DATA::*field;
        int size;
    };
    // How a flash prompt ended.
    enum class PromptOutcome { Ok, Abort, Closed, Lapsed };

    void fillCbusLists();
    void sizeWindowToTheForm();
    QList<QComboBox *> cbusBoxes() const;
    QList<ConfigKey> configKeys() const;
    QList<FieldBinding> fieldBindings() const;
    QList<TextBinding> textBindings() const;
    // Runs `useDevice` under the device lock when exactly one device is
    // attached (and, with `onlySerial`, lists that serial number); otherwise
    // logs why nothing can be done.
    void withSingleDevice(const std::function<void()> &useDevice,
                          const std::optional<QString> &onlySerial = std::nullopt);
    std::optional<QString> listedSerial();
    bool singleDeviceLists(const QString &serial);
    void showReadRecord();
    bool refuseUnprogrammableForm(const FT_PROGRAM_DATA &record);
    // Programs the form into the single attached device (writeFTDIEE); with
    // `onlySerial`, only if that device lists it.
    void programDevice(const std::optional<QString> &onlySerial);
    FT_PROGRAM_DATA programRecordFromForm() const;
    void programOpenDevice(FT_PROGRAM_DATA &data, kestrova::record::RecordEntry entry);
    void report(kestrova::record::ProgrammingAttempt &attempt, const QString &outcome,
                bool programmed);
    QString openChipId();
    QByteArray openDeviceImage();
    // The production record of the configuration file in use, or the default one.
    kestrova::record::ProductionRecord &productionRecord();
    void reportUnusableRecord();
    kestrova::record::ProgrammingAttempt::Place placeOfWork() const;
    void recordProgrammedSerial();
    void prepareNextSerial();
    bool refuseTooLongId();
    void offerToFlash(const QString &serial);
    void flashPromptEnded(const QString &serial, PromptOutcome outcome);
    void lapseFlashPrompt();
    // Where the file dialogs start.
    QString configFolder() const;
    // True when `file` holds at least one of the configuration keys.
    bool holdsConfiguration(const QSettings &file) const;

    Ui::MainWindow *ui;
    FT_HANDLE ftHandle;
    FT_STATUS ftStatus;
    FT_PROGRAM_DATA *ftData;
    FTDIDevThread *devThread;
    char ManufacturerBuf[FT_MANUFACTURER_BUFFER_SIZE];
    char ManufacturerIdBuf[FT_MANUFACTURER_ID_BUFFER_SIZE];
    char DescriptionBuf[FT_DESCRIPTION_BUFFER_SIZE];
    char SerialNumberBuf[FT_SERIAL_NUMBER_BUFFER_SIZE];
    QSettings *settings;
    QString filename;
    QString activeID;
    QStringList FlashedIDs;
    AboutWidget *about;

    // The flash prompt while it is open; a new device list makes it lapse.
    QPointer<QMessageBox> flashPrompt;
    // The folder of the configuration file last saved or opened.
    QString lastConfigFolder;
    // Devices programmed since the program started, and the status bar's
    // note of the last one.
    int programmedThisRun = 0;
    QLabel *lastProgrammedLabel = nullptr;
    std::unique_ptr<kestrova::record::ProductionRecord> record;
    // Source of the random UUIDs behind generated serial numbers.
    std::function<QUuid()> newUuid = &QUuid::createUuid;

    friend struct MainWindowTestAccess;
};

#endif // MAINWINDOW_H
