#include "app/RegisterValuesSaver.h"

#include "panels/PanelSet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

RegisterValuesSaver::RegisterValuesSaver(QWidget& window, const PanelSet& panels,
                                         std::function<QString()> inputFilePath, QObject* parent)
    : QObject(parent), window_(window), panels_(panels), inputFilePath_(std::move(inputFilePath))
{
}

InputDataFile::Words RegisterValuesSaver::PanelWords() const
{
    InputDataFile::Words words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(panels_.Get(ChargerRegisters::kWriteOrder[i]).ButtonsToValue());
    return words;
}

QString RegisterValuesSaver::ProposedFile() const
{
    if (!lastSaved_.isEmpty())
        return lastSaved_;
    return QFileInfo(inputFilePath_()).dir().filePath(QLatin1String(InputDataFile::kFileName));
}

QString RegisterValuesSaver::AskWithDialog(QWidget* window, const QString& proposed)
{
    // The dialog asks before it lets an existing file be replaced.
    return QFileDialog::getSaveFileName(window, QStringLiteral("Save Register Values"), proposed,
                                        QStringLiteral("Input data files (*.txt);;All files (*)"));
}

void RegisterValuesSaver::Save()
{
    // Taken before the dialog: a timer tick while it is open may change the
    // panels, and what is saved is what the user saw when choosing Save.
    const InputDataFile::Words words = PanelWords();
    const QString path = chooser_(&window_, ProposedFile());
    if (path.isEmpty())
        return;
    std::string reason;
    if (InputDataFile::Save(QFile::encodeName(path).toStdString(), words, reason)) {
        lastSaved_ = path;
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                    QStringLiteral("The register values were not saved: %1").arg(QString::fromLocal8Bit(reason)),
                    QMessageBox::Ok, &window_);
    box.setObjectName(QStringLiteral("saveErrorBox"));
    box.exec();
}
