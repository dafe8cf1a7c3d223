#pragma once

#include <utility>

#include "platform/win32/WinApi.h"

namespace ovt::platform {

/** Owns a handle of the system and closes it when it goes out of scope. The system's two ways of
 *  saying "no handle" (null and INVALID_HANDLE_VALUE) both count as none. */
class CHandle
{
public:
    explicit CHandle(HANDLE handle = nullptr) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    CHandle(CHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    CHandle& operator=(CHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle != nullptr; }
    /** Gives the handle up without closing it. */
    HANDLE Release() { return std::exchange(m_handle, nullptr); }
    void Close()
    {
        if (m_handle)
            CloseHandle(std::exchange(m_handle, nullptr));
    }

private:
    HANDLE m_handle;
};

} // namespace ovt::platform
