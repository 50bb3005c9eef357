#pragma once

#include <QLineEdit>

#include <cstdint>
#include <functional>

class QKeyEvent;

// A key filter takes a typed character code and gives it back, or 0 to
// discard the key (Miscellaneous::FilterDecimalKey, FilterHexKey).
using KeyFilterFunction = uint16_t (*)(uint16_t);

// Sends every key press that carries typed text through filter before the box
// sees it: characters, Enter and Backspace alike. Keys without text (arrows,
// Home), keys whose text is any other control character (Delete, Escape,
// Tab) and shortcuts held with Ctrl (copy, paste, undo) pass untouched. When
// before is given it sees each key press first; returning true means it
// handled the key, which then neither reaches the filter nor the box.
void InstallKeyFilter(QLineEdit* box, KeyFilterFunction filter, std::function<bool(QKeyEvent*)> before = {});

// Limits what the user can put into the box, typed or pasted, to maxLength
// characters: an insertion is cut to what fits. Unlike QLineEdit::maxLength,
// texts the program sets are shown whole ("-32768" in a five-character box).
void LimitUserLength(QLineEdit* box, int maxLength);
