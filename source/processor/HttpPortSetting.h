#pragma once

namespace KVR
{
    /** The unit's HTTP port from the text of KVR_DEVICE_HTTP_PORT: leading blanks and a sign allowed,
        the leading digits count and anything after them is ignored; 80 when the text is missing or
        the number lies outside 1..65535. */
    int httpPortFromEnvironmentText (const char* text) noexcept;

    /** The same, read from the process environment. */
    int httpPortFromEnvironment() noexcept;
}
