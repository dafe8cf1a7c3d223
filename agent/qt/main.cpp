#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/app/AgentApp.h"
#include "agent/app/AgentCommandLineInfo.h"
#include "agent/app/LogFile.h"
#include "agent/qt/LogFileHandler.h"
#include "agent/qt/QtAgentFrontEnd.h"
#include "agent/qt/QtLogSink.h"
#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

int main(int argc, char** argv)
{
    // Asked only for a text, the agent prints it before it makes or writes anything.
    const std::vector<std::string> arguments(argv, argv + argc);
    ovt::CAgentCommandLineInfo commandLine;
    ovt::ParseCommandLine(arguments, commandLine);
    if (commandLine.OnlyPrints()) {
        std::fputs((commandLine.m_bShowHelp ? ovt::AgentUsage() : ovt::AgentVersion()).c_str(), stdout);
        return ovt::kAgentExitOk;
    }
    ovt::CLogFile logFile(ovt::CLogFile::DefaultPath());
    ovt::InstallQtLogSink();
    ovt::InstallLogFileHandler(logFile);

    // The run-once mutex exists before any other work; without it the agent does not start.
    std::string error;
    auto runOnce = ovt::platform::CMutex::Create(ovt::kAgentRunOnceMutex, &error);
    int nExitCode = ovt::kAgentExitCannotStart;
    if (!runOnce) {
        std::fprintf(stderr, "OVTHotlist: %s\n", error.c_str());
    } else {
        ovt::CQtAgentFrontEnd frontEnd(argc, argv);
        ovt::CAgentApp app(arguments, std::move(runOnce), frontEnd);
        if (app.InitInstance())
            app.Run();
        nExitCode = app.ExitInstance();
    }
    ovt::RemoveLogFileHandler();
    return nExitCode;
}
