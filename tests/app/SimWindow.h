#pragma once

#include "adapter/ComponentRegistry.h"
#include "adapter/frmUSB.h"
#include "app/Form2.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

struct SimWindowOptions {
    BusWorker::Mode busMode = BusWorker::Mode::Thread;
    bool startUpWait = true; // the second of Load, else none
};

// The main window over the simulated charger, loaded, with the adapter's
// --trace lines going to a temporary file the test reads back. The bus's
// worker appends to the file while the test reads it through a stream of
// its own, so a read never moves where the next line goes.
class SimWindow {
public:
    using Options = SimWindowOptions;

    // nullptr when the simulated charger or the trace file cannot be made.
    static std::unique_ptr<SimWindow> Start(const std::string& settingsFile, const std::string& inputFile,
                                            std::string_view adapter = "sim", const Options& options = {})
    {
        auto choice = ComponentRegistry::Create(adapter);
        std::string path;
        std::FILE* trace = OpenTrace(path);
        if (!choice.component || trace == nullptr) {
            if (trace != nullptr)
                CloseTrace(trace, path);
            return nullptr;
        }
        return std::unique_ptr<SimWindow>(new SimWindow(std::make_unique<frmUSB>(std::move(choice.component)), trace,
                                                        path, settingsFile, inputFile, options));
    }

    ~SimWindow()
    {
        window.reset();
        usb.reset();
        CloseTrace(trace_, tracePath_);
    }
    SimWindow(const SimWindow&) = delete;
    SimWindow& operator=(const SimWindow&) = delete;

    // The commands and words written since the start or the last
    // ForgetWrites, as "cmd=0x14 data=0x0800".
    QStringList Writes()
    {
        QStringList writes;
        for (const QString& text : TraceLines())
            if (text.startsWith(QLatin1String("write-word")))
                writes << text.section(QLatin1Char(' '), 2, 3);
        return writes;
    }

    // Every whole line of the trace since the start or the last ForgetWrites.
    QStringList TraceLines() const
    {
        QStringList lines;
        std::FILE* reader = std::fopen(tracePath_.c_str(), "r");
        if (reader == nullptr)
            return lines;
        char line[256];
        while (std::fgets(line, sizeof line, reader) != nullptr) {
            const QString text = QString::fromLatin1(line);
            if (text.endsWith(QLatin1Char('\n')))
                lines << text.trimmed();
        }
        std::fclose(reader);
        return lines;
    }

    // Starts the trace afresh.
    void ForgetWrites()
    {
        std::string path;
        std::FILE* fresh = OpenTrace(path);
        if (fresh == nullptr)
            return;           // keep the old trace: Writes() then still sees everything
        usb->SetTrace(fresh); // the old one is no longer written once this returns
        CloseTrace(trace_, tracePath_);
        trace_ = fresh;
        tracePath_ = path;
    }

    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Form2> window;

private:
    SimWindow(std::unique_ptr<frmUSB> adapter, std::FILE* trace, std::string tracePath, const std::string& settingsFile,
              const std::string& inputFile, const Options& options)
        : usb(std::move(adapter)), trace_(trace), tracePath_(std::move(tracePath))
    {
        usb->SetTrace(trace_);
        window = std::make_unique<Form2>(*usb, settingsFile, nullptr, options.busMode);
        window->SetInputFile(inputFile);
        if (!options.startUpWait)
            window->SetStartUpWait([](float) {});
        window->Load();
    }

    static std::FILE* OpenTrace(std::string& path)
    {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/simwindow-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return nullptr;
        std::FILE* file = ::fdopen(fd, "a");
        if (file == nullptr) {
            ::close(fd);
            ::unlink(name.c_str());
            return nullptr;
        }
        path = name;
        return file;
    }

    static void CloseTrace(std::FILE* file, const std::string& path)
    {
        std::fclose(file);
        ::unlink(path.c_str());
    }

    std::FILE* trace_;
    std::string tracePath_;
};
