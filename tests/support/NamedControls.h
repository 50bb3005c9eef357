#pragma once

#include "panels/BitButton.h"
#include "panels/RegisterPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QtGlobal>

// A control of a window by its object name. A missing control stops the
// test program with its name, rather than crashing it on a null pointer.
template <typename T> T* Named(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

// A register panel's controls, found by the names the window gives them, as
// a user's tool would find them; the panel itself hands out none.
namespace PanelControls {

inline QString Stem(const RegisterPanel& panel)
{
    const std::string_view stem = panel.Facts().widgetStem;
    return QString::fromUtf8(stem.data(), static_cast<qsizetype>(stem.size()));
}

inline QLineEdit* ValueBox(const RegisterPanel& panel)
{
    return panel.findChild<QLineEdit*>(QStringLiteral("txt%1").arg(Stem(panel)));
}

inline BitButton* BitButtonAt(const RegisterPanel& panel, int bit)
{
    return panel.findChild<BitButton*>(QStringLiteral("chk%1_%2").arg(Stem(panel)).arg(bit));
}

// nullptr for a panel without a warning label (the charge option).
inline QLabel* WarningLabel(const RegisterPanel& panel)
{
    const std::string_view name = panel.Facts().warningLabel;
    if (name.empty())
        return nullptr;
    return panel.findChild<QLabel*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

} // namespace PanelControls
