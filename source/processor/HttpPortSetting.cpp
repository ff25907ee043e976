#include "HttpPortSetting.h"
#include <cstdlib>

namespace KVR
{
int httpPortFromEnvironmentText (const char* text) noexcept
{
    constexpr int defaultPort = 80;

    if (text == nullptr)
        return defaultPort;

    // strtoll reads like atol but saturates instead of overflowing on a long run of digits.
    const auto value = std::strtoll (text, nullptr, 10);
    return (value >= 1 && value <= 65535) ? (int) value : defaultPort;
}

int httpPortFromEnvironment() noexcept
{
    return httpPortFromEnvironmentText (std::getenv ("KVR_DEVICE_HTTP_PORT"));
}
} // namespace KVR
