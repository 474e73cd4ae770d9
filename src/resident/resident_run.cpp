// The resident run: the kernel and the request socket in the host's loop.
#include "resident/resident_run.h"

#include <vector>

#include "resident/request_message.h"
#include "services/request_socket.h"

namespace kivo {

namespace {

// The request socket's descriptors in the host's loop; they change as
// connections come and go, so the set is taken again after every serve.
class SocketWatch {
public:
    SocketWatch(ChildHost& host, RequestServer& server, ResidentKernel& kernel, const HotKeys& keys)
        : host_(host), server_(server), kernel_(kernel), keys_(keys) {
        rewatch();
    }
    ~SocketWatch() {
        for (int fd : watched_) host_.unwatch(fd);
    }

private:
    void serve() {
        server_.serve([this](std::span<const uint8_t> payload) { return answer(payload); });
        rewatch();
    }
    std::optional<std::vector<uint8_t>> answer(std::span<const uint8_t> payload) {
        std::optional<MultiplexRequest> request = decode_request(payload);
        if (!request) return std::nullopt;
        MultiplexAnswer a = answer_multiplex(request->registers, keys_.popup_scan, keys_.lookup_scan, keys_.shift_mask);
        if (a.request_code != 0)
            kernel_.submit(PopupRequest{a.request_code, request->registers.dx, 0, std::move(request->data)});
        return encode_answer(a.registers);
    }
    void rewatch() {
        for (int fd : watched_) host_.unwatch(fd);
        watched_ = server_.watched_descriptors();
        for (int fd : watched_) host_.watch(fd, [this] { serve(); });
    }

    ChildHost& host_;
    RequestServer& server_;
    ResidentKernel& kernel_;
    HotKeys keys_;
    std::vector<int> watched_;
};

}  // namespace

int run_child_resident(ChildHost& host, const HotKeys& keys, RequestServer* server, const ResidentViewer& parts) {
    ResidentKernel kernel(host, keys);
    Popup popup(PopupParts{parts.services, parts.database, parts.memory, parts.viewer, parts.boxes, kernel, host,
                           parts.manual_menu});
    kernel.run_popup = [&popup] { popup.run_popup(); };
    std::optional<SocketWatch> watch;
    if (server) watch.emplace(host, *server, kernel, keys);
    int status = host.run(kernel);
    kernel.switch_off();
    return status;
}

}  // namespace kivo
