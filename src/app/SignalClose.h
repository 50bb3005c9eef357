#pragma once

class QWidget;

// SIGTERM, SIGINT and SIGHUP close the window as a close by the system does
// (its shut-down: what is on the bus finished, the adapter closed once),
// through the event loop: the handler only writes a byte to a pipe whose
// other end a socket notifier watches. A second such signal ends the
// program at once, by the signal's default action, for a shut-down that
// does not end. Call once, with the window that is to close.
// False when the pipe or the handlers could not be set up; the signals then
// keep their default action.
bool CloseOnSignals(QWidget& window);
