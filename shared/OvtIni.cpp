#include "shared/OvtIni.h"

#include "platform/IniFile.h"

namespace ovt {

std::string ReadOvtIniValue(const std::string& section, const std::string& key)
{
    const std::string file = platform::LocateConfigFile(kOvtIniName);
    return file.empty() ? std::string() : platform::ReadIniValue(file, section, key);
}

} // namespace ovt
