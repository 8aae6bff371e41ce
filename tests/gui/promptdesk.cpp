/*
 * Acts as the operator behind PromptDesk: the ModalWatcher member hands each newly active modal
 * widget to onModal, which ignores anything but a "New device" message box. For such a box it
 * records what was shown in a Seen entry, then pops and runs the next queued step, or answers
 * Abort when no step is queued. The static steps press a key or button or close the box, while
 * leaveOpenWhile builds a step with a five-second fallback.
 */
#include "promptdesk.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

int PromptDesk::unexpected() const
{
    // Counts the prompts that arrived while no step was queued.
    return int(std::count_if(seen.cbegin(), seen.cend(),
                             [](const Seen &s) { return !s.expected; }));
}

void PromptDesk::enter(QMessageBox *box)
{
    QTest::keyClick(box, Qt::Key_Return);
}

void PromptDesk::abort(QMessageBox *box)
{
    guitest::press(box, QMessageBox::Abort);
}

void PromptDesk::escape(QMessageBox *box)
{
    guitest::escape(box);
}

void PromptDesk::closeWindow(QMessageBox *box)
{
    box->close();
}

PromptDesk::Step PromptDesk::leaveOpenWhile(std::function<void()> happen)
{
    return [this, happen](QMessageBox *box) {
        happen();
        // The box is the timer's context, so if the window lets the prompt lapse and the box is
        // destroyed within five seconds, the timer never fires and stuck stays unchanged.
        QTimer::singleShot(5000, box, [this, box] {
            ++stuck;
            box->button(QMessageBox::Abort)->click();
        });
    };
}

void PromptDesk::onModal(QWidget *modal)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box || !box->text().startsWith("New device"))
        return; // a file dialog
    auto *label = box->findChild<QLabel *>("qt_msgbox_label");
    auto *informative = box->findChild<QLabel *>("qt_msgbox_informativelabel");
    Seen s;
    s.text = box->text();
    // Plain only when the label both uses PlainText format and shows the message text unchanged.
    s.textIsPlain = label && label->textFormat() == Qt::PlainText && label->text() == s.text;
    s.informative = box->informativeText();
    s.informativeIsRich = informative && informative->textFormat() != Qt::PlainText;
    s.okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok)
                    && box->defaultButton() != nullptr;
    s.onlyOkAndAbort = box->standardButtons() == (QMessageBox::Ok | QMessageBox::Abort);
    if (auto *unit = box->findChild<QLabel *>("promptUnitLabel"); unit && unit->isVisible())
        s.unit = unit->text();
    // Decided before the step is popped, so the queue's state on arrival is what counts.
    s.expected = !steps.empty();
    seen.append(s);
    if (steps.empty()) {
        abort(box);
        return;
    }
    const Step step = std::move(steps.front());
    steps.pop_front();
    step(box);
}
