/*
 * Runs a Python proxy script as a child process and learns its port from the first line it prints.
 * A temporary folder made in the constructor holds the request log and the script's stderr, and
 * goes away with the object. Start must succeed before Url gives a usable address.
 */
#include "tests/support/ConnectProxy.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace ovt::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kProxyScript = OVT_TEST_SUPPORT_DIR "/connect_proxy.py";

std::string MakeFolder()
{
    const char* temp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards; on
    // failure the empty string makes Start refuse.
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/ovt-proxy-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

} // namespace

CConnectProxy::CConnectProxy() : m_strFolder(MakeFolder()) {}

CConnectProxy::~CConnectProxy()
{
    // The child ends first, so that it no longer writes into the folder being removed.
    m_process.Kill();
    std::error_code error;
    if (!m_strFolder.empty())
        std::filesystem::remove_all(m_strFolder, error);
}

bool CConnectProxy::Start(std::string* pError)
{
    const std::string errors = m_strFolder + "/proxy.err";
    if (m_strFolder.empty() ||
        !m_process.Start({kPython, kProxyScript, "--log", m_strFolder + "/requests.log"}, errors)) {
        if (pError)
            *pError = "cannot start the proxy";
        return false;
    }
    const auto ready = m_process.ReadLine(std::chrono::seconds(20));
    if (!ready || !ready->starts_with("ready ")) {
        m_process.Kill();
        if (pError) {
            std::ifstream in(errors);
            *pError = "the proxy did not start: " +
                      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return false;
    }
    // Skips the six characters of "ready ": "ready 4711" gives 4711.
    m_nPort = std::atoi(ready->c_str() + 6);
    return true;
}

std::string CConnectProxy::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort);
}

std::vector<std::string> CConnectProxy::Requests() const
{
    std::vector<std::string> lines;
    std::ifstream log(m_strFolder + "/requests.log");
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

} // namespace ovt::test
