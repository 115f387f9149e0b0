// What a terminating signal leaves behind: the temporary files of an output
// that is not complete are removed (a database written in place is rolled
// back first), and the process then ends by the same signal, so that the
// shell sees why it stopped.
#pragma once

#include <signal.h>

#include <string>

namespace rfxdump {

// Catches every terminating signal that can be caught (HUP, INT, QUIT, TERM,
// ALRM, USR1, USR2, PIPE, XCPU, XFSZ, VTALRM, PROF), except those ignored
// when the process started, which stay ignored (nohup, a background job of
// a script). A caught signal removes the registered files and ends the
// process by that signal. Call once, before any file is registered.
void installSignalCleanup();

// Registers `path` for removal by a terminating signal. Returns a slot for
// forgetRemoval(), or -1 when the path is too long or every slot is taken
// (the file is then not removed by a signal).
int removeOnSignal(const std::string &path);

// Stops removing the file of `slot` (-1 is ignored).
void forgetRemoval(int slot);

// While a transaction is open in a database that exists, a terminating
// signal must not end the process before the transaction is rolled back
// (the database file may already hold pages of it, which only its journal
// undoes). Between deferSignals() and endDeferring(), a terminating
// signal's handler only records the signal and calls interrupt(context),
// which must be async-signal-safe (sqlite3_interrupt is); the writer sees
// signalPending(), rolls back and closes, and endDeferring() then ends the
// process by that signal, as the signal would have (removing the
// registered files). One deferral at a time.
void deferSignals(void (*interrupt)(void *), void *context);
// Ends the deferral; once it returns, the handler no longer calls
// interrupt(context). Ends the process by a signal recorded meanwhile.
void endDeferring();
// True when a terminating signal came during the deferral.
bool signalPending();

// Holds the terminating signals back while it lives, so that a file is
// never made without being registered for removal: one that arrives
// meanwhile is delivered when the holder goes. errno is left as the held
// work left it.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t previous_;
};

}  // namespace rfxdump
