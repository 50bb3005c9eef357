#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

// Command-line arguments are bytes, and a file name among them need not be
// UTF-8. For QCommandLineParser they are decoded as UTF-8 without losing
// anything: a byte that is not part of a valid sequence becomes the lone
// surrogate U+DC80..U+DCFF (the "surrogate escape" other tools use), and
// Encode gives back exactly the bytes that were given. Qt's own decoding
// turns every such byte into U+FFFD, so the name would lead to another file.
namespace ArgumentText {

QString Decode(std::string_view bytes);
QStringList Decode(int argc, const char* const* argv);

// The bytes a decoded argument, or any part of one, was given as.
std::string Encode(const QString& text);

} // namespace ArgumentText
