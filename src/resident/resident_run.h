// The resident copy's run while its child program runs: the kernel, the
// pop-up and the request socket, hooked into the child host's loop.
#pragma once
#include <string>

#include "resident/popup.h"

namespace kivo {

class RequestServer;

// What a pop-up works with, besides the kernel and the host.
struct ResidentViewer {
    Services& services;
    Database& database;
    Memory& memory;
    Viewer& viewer;
    MessageBoxes& boxes;
    ManualMenu& manual_menu;
};

// Runs the child under `host` until it ends: the hot keys `keys` pop the
// viewer up, and so do the requests that come through `server` (may be null:
// no request channel), which are answered at once. Returns the child's exit
// status, or HOST_TERMINATED when the program was told to end.
int run_child_resident(ChildHost& host, const HotKeys& keys, RequestServer* server, const ResidentViewer& parts);

}  // namespace kivo
