// How a tool ends on a signal: files it was writing are removed first, so
// that SIGINT, SIGTERM, SIGHUP or a closed pipe never leaves a partial file;
// and, for tools that must finish a record first, SIGINT noted as a flag.
#ifndef CONSOLE_SIGNALS_H
#define CONSOLE_SIGNALS_H

#include <csignal>

namespace console {

/// install_signal_handlers: SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the
/// pending files, then end the program by the same signal, as a shell
/// expects of a program that a signal stopped. console::run calls it.
void install_signal_handlers();

/// end_on_broken_pipe: the reader of an output went away (a write saw
/// EPIPE). Removes the pending files and ends the program by SIGPIPE,
/// quietly, as if the signal had not been blocked or ignored.
[[noreturn]] void end_on_broken_pipe();

/// A file that the program is writing under a temporary name: the signal
/// handlers remove it. pend_file returns a slot, or -1 when the path is too
/// long or every slot is taken. Call both with the signals of
/// install_signal_handlers blocked (see SignalBlock), so that a handler never
/// sees a slot half written.
int pend_file(const char* path);
/// settle_file: the slot's file is no longer the program's to remove.
void settle_file(int slot);

/// SignalBlock: the signals of install_signal_handlers held back for the
/// lifetime of the object, then delivered.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

/// catch_interrupts: from now on SIGINT only sets a flag, which the
/// command looks at between records, so that its files are never left
/// mid-operation; the command removes what it was writing itself.
void catch_interrupts();

/// interrupted: whether SIGINT arrived since catch_interrupts.
bool interrupted();

/// clear_interrupt: forgets a SIGINT seen so far; a prompt calls it before
/// each command, so Ctrl-C ends one command and not the prompt.
void clear_interrupt();

/// end_if_interrupted: if SIGINT arrived, ends the program by it (after the
/// caller has closed its files), as a shell expects of an interrupted program.
void end_if_interrupted();

}  // namespace console

#endif  // CONSOLE_SIGNALS_H
