#pragma once

#include <map>
#include <optional>
#include <string>

namespace ovt::test {

/** Sets or removes environment variables of the test process while it lives, then puts back what was there. */
class CScopedEnvironment
{
public:
    CScopedEnvironment() = default;
    ~CScopedEnvironment();
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Remove(const std::string& name);

private:
    void Save(const std::string& name);

    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace ovt::test
