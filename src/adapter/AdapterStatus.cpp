#include "adapter/AdapterStatus.h"

#include <cstring>

namespace AdapterStatus {

std::string Describe(int32_t status)
{
    if (status == kOk)
        return "success";
    if (status > 0 && status < 4096)
        return std::strerror(static_cast<int>(status));
    return "unknown status " + std::to_string(status);
}

} // namespace AdapterStatus
