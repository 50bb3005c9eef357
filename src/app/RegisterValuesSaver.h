#pragma once

#include "core/InputDataFile.h"

#include <QObject>
#include <QString>

#include <functional>

class PanelSet;
class QWidget;

// File > Save Register Values: writes the four control registers as the
// panels' bit buttons show them into an input data file, which Input by
// File and rk9417ctl apply read back to the same four words. The bit
// buttons are what the periodic refresh sends, so a value box that was
// edited but not written, or a typed value the buttons could not show
// (99999 shows as 65535), is saved as the buttons have it.
class RegisterValuesSaver : public QObject {
    Q_OBJECT

public:
    // Asks where to save, proposing a path; an empty answer cancels.
    using Chooser = std::function<QString(QWidget* window, const QString& proposed)>;

    // inputFilePath gives the file that Input by File reads now; a first
    // save is proposed beside it.
    RegisterValuesSaver(QWidget& window, const PanelSet& panels, std::function<QString()> inputFilePath,
                        QObject* parent = nullptr);

    // The standard file dialog unless replaced (tests answer themselves).
    void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }

    InputDataFile::Words PanelWords() const;
    // The last file saved to in this session, else rk9417InputData.txt in
    // the directory of the input data file.
    QString ProposedFile() const;

    // Asks for the file and writes it; a failure is told in a message box.
    void Save();

private:
    static QString AskWithDialog(QWidget* window, const QString& proposed);

    QWidget& window_;
    const PanelSet& panels_;
    std::function<QString()> inputFilePath_;
    Chooser chooser_ = &RegisterValuesSaver::AskWithDialog;
    QString lastSaved_;
};
