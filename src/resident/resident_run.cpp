// The resident run: the kernel and the request socket in the host's loop.
#include "resident/resident_run.h"

#include <optional>

#include "resident/request_channel.h"

namespace kivo {

int run_child_resident(ChildHost& host, const HotKeys& keys, RequestServer* server, const ResidentViewer& parts) {
    ResidentKernel kernel(host, keys);
    Popup popup(PopupParts{parts.services, parts.database, parts.memory, parts.viewer, parts.boxes, kernel, host,
                           parts.manual_menu});
    kernel.run_popup = [&popup] { popup.run_popup(); };
    std::optional<RequestChannel> channel;
    if (server) channel.emplace(*server, kernel, host);
    int status = host.run(kernel);
    kernel.switch_off();
    return status;
}

}  // namespace kivo
