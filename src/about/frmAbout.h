#pragma once

#include "about/ProgramFileDate.h"

#include <QWidget>

class QLabel;
class PictureButton;

// The About window: the program's version, description, the date its file
// was last changed, comments and legal notice. Built hidden and empty; Load
// fills it. The close box deletes it, the OK picture only hides it.
class frmAbout : public QWidget {
    Q_OBJECT

public:
    explicit frmAbout(ProgramFileDate::Source source = {}, QWidget* owner = nullptr);

    void Load();

private:
    void BuildControls();
    QLabel* AddLabel(const char* name, int left, int top, int width, int height);
    void ShowFileDate();
    void SpanLabelsAcrossWindow();
    void AboutOK_Click();

    ProgramFileDate::Source source_;
    QLabel* Image2 = nullptr;
    QLabel* Description = nullptr;
    QLabel* RevisionLabel = nullptr;
    PictureButton* AboutOK = nullptr;
    QLabel* badpathlabel = nullptr;
    QLabel* UpdateDate = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* comments = nullptr;
};
