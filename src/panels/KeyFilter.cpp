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
        if (key.text().isEmpty() || key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab)
            return false;
        return !(key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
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
