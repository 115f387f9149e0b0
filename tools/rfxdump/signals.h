// What a terminating signal leaves behind: the temporary files of an output
// that is not complete are removed, and the process then ends by the same
// signal, so that the shell sees why it stopped.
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
