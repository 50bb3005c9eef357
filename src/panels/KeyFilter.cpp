#include "panels/KeyFilter.h"

#include <QKeyEvent>

#include <algorithm>

namespace {

class KeyFilter final : public QObject {
public:
    KeyFilter(QLineEdit* box, KeyFilterFunction filter, std::function<bool(QKeyEvent*)> before)
        : QObject(box), filter_(filter), before_(std::move(before))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (before_ && before_(key))
            return true;
        if (!IsTypedCharacter(*key))
            return false;
        return filter_(key->text().at(0).unicode()) == 0; // true swallows the key
    }

private:
    static bool IsTypedCharacter(const QKeyEvent& key)
    {
        if (key.text().isEmpty() || IsControlKey(key.text().at(0)))
            return false;
        return !(key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    }

    // X11 and Wayland send some keys with a control character as their text:
    // Delete with DEL (0x7F), Escape with ESC, Tab with HT. Such keys are
    // edits or moves, not typed text, and go to the box as they are. Only
    // Backspace and Enter meet the filter, which passes the one and drops
    // the other.
    static bool IsControlKey(QChar first)
    {
        constexpr char16_t kBackspace = 0x08;
        constexpr char16_t kCarriageReturn = 0x0D;
        const char16_t code = first.unicode();
        const bool control = code < 0x20 || code == 0x7F;
        return control && code != kBackspace && code != kCarriageReturn;
    }

    KeyFilterFunction filter_;
    std::function<bool(QKeyEvent*)> before_;
};

// Cuts each user insertion to what fits in the limit. Only user edits raise
// textEdited, so texts set by the program stay whole, and a text longer than
// the limit can still be shortened by the user.
class UserLengthLimit final : public QObject {
public:
    UserLengthLimit(QLineEdit* box, int maxLength)
        : QObject(box), box_(box), maxLength_(maxLength), shownLength_(static_cast<int>(box->text().size()))
    {
        connect(box, &QLineEdit::textEdited, this, &UserLengthLimit::OnEdited);
        // The box's own text, not the signal's: after a cut below the signal
        // of the edit still carries the uncut text.
        connect(box, &QLineEdit::textChanged, this, [this] { shownLength_ = static_cast<int>(box_->text().size()); });
    }

private:
    void OnEdited(const QString& text)
    {
        // textEdited comes before textChanged, so shownLength_ is still the
        // length before this edit.
        const int allowed = std::max(maxLength_, shownLength_);
        const int excess = static_cast<int>(text.size()) - allowed;
        if (excess <= 0)
            return;
        // The inserted characters end at the cursor; drop the last of them.
        const int cursor = box_->cursorPosition();
        const int cut = std::min(excess, cursor);
        QString kept = text;
        kept.remove(cursor - cut, cut);
        box_->setText(kept);
        box_->setCursorPosition(cursor - cut);
    }

    QLineEdit* box_;
    int maxLength_;
    int shownLength_;
};

} // namespace

void InstallKeyFilter(QLineEdit* box, KeyFilterFunction filter, std::function<bool(QKeyEvent*)> before)
{
    // Typed text must come as key presses; an input method would bypass it.
    box->setAttribute(Qt::WA_InputMethodEnabled, false);
    box->installEventFilter(new KeyFilter(box, filter, std::move(before)));
}

void LimitUserLength(QLineEdit* box, int maxLength)
{
    new UserLengthLimit(box, maxLength);
}
