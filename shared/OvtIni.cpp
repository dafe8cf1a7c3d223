/*
 * Fetches one folder setting from the browser's ovt.ini, so that callers get either an absolute
 * path or an empty string.
 */
#include "shared/OvtIni.h"

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "shared/Paths.h"

namespace ovt {

std::string ReadOvtIniFolder(const std::string& section, const std::string& key)
{
    const std::string file = platform::LocateConfigFile(kOvtIniName);
    const std::string folder = file.empty() ? std::string() : platform::ReadIniValue(file, section, key);
    // Empty leaves here too, so a missing file or value causes no warning.
    if (folder.empty() || IsAbsolutePath(folder))
        return folder;
    Log(ELogLevel::Warning, lcSettings, "%s: %s \"%s\" is not an absolute path; it is taken as empty", file.c_str(),
        key.c_str(), folder.c_str());
    return {};
}

} // namespace ovt
