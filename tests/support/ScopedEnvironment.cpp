#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>

namespace ovt::test {

CScopedEnvironment::~CScopedEnvironment()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

void CScopedEnvironment::Save(const std::string& name)
{
    if (m_saved.contains(name))
        return;
    const char* value = std::getenv(name.c_str());
    m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void CScopedEnvironment::Set(const std::string& name, const std::string& value)
{
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void CScopedEnvironment::Remove(const std::string& name)
{
    Save(name);
    unsetenv(name.c_str());
}

} // namespace ovt::test
