/*
 * Changes variables of the process and undoes that on destruction. Set() and Remove() both call
 * Save() before they touch a variable, so the notes hold the state from before the first change.
 * An empty optional stands for a variable that was not set.
 */
#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>

namespace ovt::test {

namespace {

#ifdef _WIN32
// The C runtime of Windows has neither setenv nor unsetenv; an empty value removes a variable.
void SetVariable(const std::string& name, const std::string& value)
{
    _putenv_s(name.c_str(), value.c_str());
}

void RemoveVariable(const std::string& name)
{
    _putenv_s(name.c_str(), "");
}
#else
void SetVariable(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

void RemoveVariable(const std::string& name)
{
    unsetenv(name.c_str());
}
#endif

} // namespace

CScopedEnvironment::~CScopedEnvironment()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            SetVariable(name, *value);
        else
            RemoveVariable(name);
    }
}

void CScopedEnvironment::Save(const std::string& name)
{
    // A later change must not overwrite the note: after Set("A", "1") and Set("A", "2") the
    // destructor still restores what A held before both.
    if (m_saved.contains(name))
        return;
    const char* value = std::getenv(name.c_str());
    m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void CScopedEnvironment::Set(const std::string& name, const std::string& value)
{
    Save(name);
    SetVariable(name, value);
}

void CScopedEnvironment::Remove(const std::string& name)
{
    Save(name);
    RemoveVariable(name);
}

} // namespace ovt::test
