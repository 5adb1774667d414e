// The store's statuses as messages.
#include "console.h"

#include "vesk_format.h"
#include "vesk_messages.h"

namespace vesk::tool {

std::string status_text(const vesk_status_t& status, int error) {
    std::string text = status.desc != nullptr ? status.desc : vesk::internal::MSG_KEY_NOT_FOUND;
    // Only these four input/output codes take the reason; any other failed status keeps the
    // store's text alone, even when error is set.
    const bool input_output = status.code == VESK_ERR_READ || status.code == VESK_ERR_WRITE ||
                              status.code == VESK_ERR_SEEK || status.code == VESK_ERR_FLUSH;
    // A zero error adds nothing, so a failed read that left errno cleared reports only the store's
    // message.
    if (input_output && error != 0) text += ": " + console::reason(error);
    return text;
}

int report_status(const std::string& context, const vesk_status_t& status, int error) {
    return report_error(context, status_text(status, error));
}

int report_key_status(const std::string& name, const std::string& key, const vesk_status_t& status,
                      int error) {
    // Only VESK_NO_KEY names the key, quoted through key_text; every other code falls through to
    // report_status unchanged.
    if (status.code != VESK_NO_KEY) return report_status(name, status, error);
    return report_error(name,
                        vesk::internal::key_text(key) + ": " + vesk::internal::MSG_KEY_NOT_FOUND);
}

}  // namespace vesk::tool
