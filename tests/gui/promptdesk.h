// An operator at the flash prompt: answers each prompt as it appears with
// the next queued step, and records what each showed.
#pragma once

#include "guitest.h"

#include <QMessageBox>

#include <deque>
#include <functional>

// A prompt with no step queued is unexpected: it is recorded and answered
// with Abort, so a stray prompt fails the test instead of hanging it.
class PromptDesk
{
public:
    using Step = std::function<void(QMessageBox *)>;
    struct Seen {
        QString text;
        bool textIsPlain = false;
        QString informative;
        bool informativeIsRich = false;
        bool okIsDefault = false;
        bool onlyOkAndAbort = false;
        // Below the question: the number to program and the file it comes
        // from, as shown (empty: no such line).
        QString unit;
        bool expected = false;
    };

    void expect(Step step) { steps.push_back(std::move(step)); }
    int count() const { return int(seen.size()); }
    int unexpected() const;
    const Seen &last() const { return seen.constLast(); }
    // Prompts that had to be closed because the window left them open.
    int stuck = 0;

    // Steps an operator takes.
    static void enter(QMessageBox *box);
    static void abort(QMessageBox *box);
    static void escape(QMessageBox *box);
    // Closes the prompt's window without a button (its title bar's close button).
    static void closeWindow(QMessageBox *box);
    // Does `happen` without answering; the window is to let the prompt lapse.
    // A prompt still open after five seconds is counted as stuck and closed.
    Step leaveOpenWhile(std::function<void()> happen);

private:
    void onModal(QWidget *modal);

    std::deque<Step> steps;
    QList<Seen> seen;
    guitest::ModalWatcher watcher{[this](QWidget *modal) { onModal(modal); }};
};
