// The store's statuses as messages.
#include "console.h"

namespace vesk_tool {

int report_status(const std::string& context, const vesk_status_t& status) {
    return report_error(context, status.desc != nullptr ? status.desc : "Key not found");
}

}  // namespace vesk_tool
