// The store's statuses as messages.
#include "console.h"

#include "vesk_format.h"
#include "vesk_messages.h"

namespace vesk_tool {

int report_status(const std::string& context, const vesk_status_t& status) {
    return report_error(context,
                        status.desc != nullptr ? status.desc : vesk_store::MSG_KEY_NOT_FOUND);
}

int report_key_status(const std::string& name, const std::string& key,
                      const vesk_status_t& status) {
    if (status.code != VESK_NO_KEY) return report_status(name, status);
    return report_error(name, vesk_store::key_text(key) + ": " + vesk_store::MSG_KEY_NOT_FOUND);
}

}  // namespace vesk_tool
