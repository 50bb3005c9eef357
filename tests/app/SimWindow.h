#pragma once

#include "adapter/ComponentRegistry.h"
#include "adapter/frmUSB.h"
#include "app/Form2.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <string>

// The main window over the simulated charger, loaded, with the adapter's
// --trace lines going to a temporary file the test reads back.
class SimWindow {
public:
    // nullptr when the simulated charger or the trace file cannot be made.
    static std::unique_ptr<SimWindow> Start(const std::string& settingsFile, const std::string& inputFile)
    {
        auto choice = ComponentRegistry::Create("sim");
        std::FILE* trace = std::tmpfile();
        if (!choice.component || trace == nullptr) {
            if (trace != nullptr)
                std::fclose(trace);
            return nullptr;
        }
        return std::unique_ptr<SimWindow>(
            new SimWindow(std::make_unique<frmUSB>(std::move(choice.component)), trace, settingsFile, inputFile));
    }

    ~SimWindow()
    {
        window.reset();
        usb.reset();
        std::fclose(trace_);
    }
    SimWindow(const SimWindow&) = delete;
    SimWindow& operator=(const SimWindow&) = delete;

    // The commands and words written since the start or the last
    // ForgetWrites, as "cmd=0x14 data=0x0800".
    QStringList Writes()
    {
        std::fflush(trace_);
        std::rewind(trace_);
        QStringList writes;
        char line[256];
        while (std::fgets(line, sizeof line, trace_) != nullptr) {
            const QString text = QString::fromLatin1(line).trimmed();
            if (text.startsWith(QLatin1String("write-word")))
                writes << text.section(QLatin1Char(' '), 2, 3);
        }
        std::fseek(trace_, 0, SEEK_END);
        return writes;
    }

    // Starts the trace afresh.
    void ForgetWrites()
    {
        std::FILE* fresh = std::tmpfile();
        if (fresh == nullptr)
            return; // keep the old trace: Writes() then still sees everything
        usb->SetTrace(fresh);
        std::fclose(trace_);
        trace_ = fresh;
    }

    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Form2> window;

private:
    SimWindow(std::unique_ptr<frmUSB> adapter, std::FILE* trace, const std::string& settingsFile,
              const std::string& inputFile)
        : usb(std::move(adapter)), trace_(trace)
    {
        usb->SetTrace(trace_);
        window = std::make_unique<Form2>(*usb, settingsFile);
        window->SetInputFile(inputFile);
        window->Load();
    }

    std::FILE* trace_;
};
