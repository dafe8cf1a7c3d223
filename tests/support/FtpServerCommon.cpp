/*
 * Translates between CFtpServer and the two server scripts: options become command-line arguments,
 * and log lines become connection counts and command lists. ServerOptions builds the arguments,
 * packing a script into a single JSON argument where pyftpdlib is to follow one.
 * ControlConnections and Commands read the log afresh on each call and pass every line to
 * ParseLogLine, which hides the difference between the two log formats, so their results may grow
 * while the server runs.
 */
#include "tests/support/FtpServer.h"

#include <cstdio>
#include <string_view>

// The parts of CFtpServer that are the same on both systems: what the server scripts are told and
// how their logs read.

namespace ovt::test {

namespace {

constexpr const char* kMaskedPassword = "PASS ******";

/** What a line of a server's log says: a new control connection, a command, or neither. */
struct SLogLine
{
    bool bConnection = false;
    std::string strCommand;
};

// A line that matches no known form keeps the defaults, false and empty, so callers can pass in
// the whole log.
SLogLine ParseLogLine(EFtpServerKind kind, const std::string& line)
{
    SLogLine parsed;
    if (kind == EFtpServerKind::Pyftpdlib) {
        parsed.bConnection = line.starts_with("connect ");
        if (line.starts_with("command "))
            parsed.strCommand = line.substr(8);
        return parsed;
    }
    // Thu Jan  1 00:00:00 2026 [pid 4] CONNECT: Client "127.0.0.1"
    // Thu Jan  1 00:00:00 2026 [pid 5] [ftp] FTP command: Client "127.0.0.1", "CWD sub"
    constexpr std::string_view kCommand = "FTP command: Client \"";
    parsed.bConnection = line.find("] CONNECT: Client \"") != std::string::npos;
    const auto at = line.find(kCommand);
    const auto start = at == std::string::npos ? at : line.find("\", \"", at + kCommand.size());
    // With "CWD sub" the line is start + 12 characters long: skipping the separator's 4 and
    // leaving out 5 in all yields the command's 7. The length check keeps the separator's own last
    // quote from passing as the closing one, which would make the length wrap around.
    if (start != std::string::npos && line.size() >= start + 5 && line.back() == '"')
        parsed.strCommand = line.substr(start + 4, line.size() - start - 5);
    // vsftpd writes "PASS <password>" in place of the password; the two logs read the same.
    if (parsed.strCommand.starts_with("PASS "))
        parsed.strCommand = kMaskedPassword;
    return parsed;
}

/** A JSON string of bytes, each byte one character (Latin-1), as the server reads names and lines. */
std::string JsonString(std::string_view bytes)
{
    std::string json = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            json += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            json += escaped;
        }
    }
    return json + "\"";
}

const char* ListingModeName(EListingMode mode)
{
    switch (mode) {
    case EListingMode::Drip:
        return "drip";
    case EListingMode::Endless:
        return "endless";
    case EListingMode::Normal:
        break;
    }
    return "normal";
}

std::string ScriptAsJson(const SFtpScript& script)
{
    std::string json = "{\"mlsd\": " + std::string(script.bOfferMlsd ? "true" : "false");
    // Milliseconds become seconds: 1500 is written as 1.500000.
    json += ", \"listing_delay\": " + std::to_string(script.listingDelay.count() / 1000.0);
    json += ", \"listing_mode\": \"" + std::string(ListingModeName(script.listingMode)) + "\"";
    json += ", \"no_active\": " + std::string(script.bNeverConnectBack ? "true" : "false");
    json += ", \"closing_on\": " + JsonString(script.strClosingOn);
    // An unset listing leaves the key out, while an empty one is written as [], so the two stay
    // distinct.
    if (script.listingLines) {
        json += ", \"listing\": [";
        for (std::size_t i = 0; i < script.listingLines->size(); ++i)
            json += (i ? ", " : "") + JsonString((*script.listingLines)[i]);
        json += "]";
    }
    json += ", \"files\": {";
    bool bFirst = true;
    for (const auto& [name, behaviour] : script.files) {
        json += (bFirst ? "" : ", ") + JsonString(name) + ": " +
                (behaviour == EFileBehaviour::Endless ? "\"endless\"" : "\"drip\"");
        bFirst = false;
    }
    return json + "}}";
}

} // namespace

const char* CFtpServer::KindName(EFtpServerKind kind)
{
    return FtpServerKindName(kind);
}

std::string CFtpServer::Address() const
{
    // The port is 0 until a start has set it.
    return "127.0.0.1:" + std::to_string(m_nPort);
}

std::vector<std::string> CFtpServer::ServerOptions() const
{
    std::vector<std::string> options;
    if (m_options.bAnonymous)
        options.push_back("--anonymous");
    if (!m_options.strUser.empty())
        options.insert(options.end(), {"--user", m_options.strUser, "--password", m_options.strPassword});
    if (m_options.nThrottleBytesPerSecond > 0)
        options.insert(options.end(), {"--throttle", std::to_string(m_options.nThrottleBytesPerSecond)});
    // A default script is not passed at all, and one set for vsftpd is dropped here.
    if (m_kind == EFtpServerKind::Pyftpdlib && m_options.script.IsScripted())
        options.insert(options.end(), {"--script", ScriptAsJson(m_options.script)});
    // The certificate alone decides: a key without one is not passed on.
    if (m_kind == EFtpServerKind::Vsftpd && !m_options.strTlsCertificate.empty())
        options.insert(options.end(),
                       {"--tls-certificate", m_options.strTlsCertificate, "--tls-key", m_options.strTlsKey});
    return options;
}

int CFtpServer::ControlConnections() const
{
    int count = 0;
    for (const auto& line : LogLines())
        count += ParseLogLine(m_kind, line).bConnection ? 1 : 0;
    return count;
}

std::vector<std::string> CFtpServer::Commands() const
{
    std::vector<std::string> commands;
    for (const auto& line : LogLines()) {
        if (auto parsed = ParseLogLine(m_kind, line); !parsed.strCommand.empty())
            commands.push_back(std::move(parsed.strCommand));
    }
    return commands;
}

} // namespace ovt::test
