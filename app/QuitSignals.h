#pragma once
// Quit signals (SIGINT, SIGTERM, SIGHUP) end Quorbel the ordinary way, whatever window is open:
// the boxes and the panel close, pictures on their way are saved, the session is closed and the
// camera library shut down.

#include <functional>

class QObject;

namespace quorbel {

// Installs the handlers; `onQuit` runs in the event loop of whatever window is open. `owner`
// keeps the notifier. Also makes a pipe whose reader went away (a trace read by another program)
// an error to report instead of the end of the program.
void endOnQuitSignals(QObject* owner, std::function<void()> onQuit);

// True, once, when a quit signal has arrived that no event loop has heard yet: for the steps of
// start-up that run outside any event loop.
bool takeQuitSignal();

}  // namespace quorbel
