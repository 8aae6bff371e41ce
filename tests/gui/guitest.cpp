#include "guitest.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

namespace guitest {

void typeFileNameAndAccept(QWidget *fileDialog, const QString &path)
{
    if (!qobject_cast<QFileDialog *>(fileDialog))
        qFatal("not a file dialog");
    auto *edit = child<QLineEdit>(fileDialog, "fileNameEdit");
    // The completer's list of matching files fills in from a background
    // directory scan and may pop up at any moment, even between the last
    // character and Enter, and take the Enter key. The test types without it.
    edit->setCompleter(nullptr);
    edit->clear();
    QTest::keyClicks(edit, path);
    // The dialog may also change the field while the keys go in (selecting a
    // file its background scan has just found): what counts is the name.
    if (edit->text() != path)
        edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
}

void waitForProgramming(const QWidget *window)
{
    auto *button = child<QPushButton>(window, "programBUT");
    if (!QTest::qWaitFor([button] { return button->isEnabled(); }, 60000))
        qFatal("the programming did not end");
}

void writeEEProm(const QWidget *window)
{
    QTest::mouseClick(child<QPushButton>(window, "programBUT"), Qt::LeftButton);
    waitForProgramming(window);
}

void openConfiguration(const QWidget *window, const QString &path)
{
    answerNextModal([path](QWidget *dialog) {
        typeFileNameAndAccept(dialog, path);
        if (dialog->isVisible()) { // not taken: cancel, rather than wait for ever
            qWarning("the Open dialog did not take %s", qPrintable(path));
            escape(dialog);
        }
    });
    trigger(window, "actionOpen");
}

ModalWatcher::ModalWatcher(std::function<void(QWidget *)> answer, int intervalMs)
    : onModal(std::move(answer))
{
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] { look(); });
    timer.start(intervalMs);
}

void ModalWatcher::look()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!isReadyForInput(modal))
        return;
    seen.removeIf([](const QPointer<QWidget> &known) { return known.isNull(); });
    for (const QPointer<QWidget> &known : std::as_const(seen)) {
        if (known == modal)
            return;
    }
    seen.append(modal);
    onModal(modal);
}

QStringList logLines(const QWidget *window)
{
    const QString text = child<QPlainTextEdit>(window, "logPTE")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

QStringList listedDevices(const QWidget *window)
{
    QStringList serials;
    auto *list = child<QListWidget>(window, "listWidget");
    for (int row = 0; row < list->count(); ++row)
        serials << list->item(row)->text();
    return serials;
}

void escape(QWidget *dialog)
{
    QTest::keyClick(dialog, Qt::Key_Escape);
}

} // namespace guitest
