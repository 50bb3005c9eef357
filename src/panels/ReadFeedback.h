#pragma once

class QWidget;

// The hourglass over the whole screen for the life of the object; the
// pointer it replaced comes back on destruction, after any outcome.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The modal "Read ERROR" box with an OK button, modal to parent's window
// and placed over parent (the panel whose Read failed); returns when the
// user has closed it. The window's actions wait meanwhile, so a failure
// that comes later opens its box only once this one is closed.
void ShowReadError(QWidget* parent);

// The same for a Write whose four attempts all failed: "Write ERROR".
void ShowWriteError(QWidget* parent);
