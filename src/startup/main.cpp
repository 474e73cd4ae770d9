// The program's entry: the service layer, the data area, the manuals and the
// command line.
#include <string>
#include <vector>

#include "database/database.h"
#include "services/services.h"
#include "startup/arena.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
    kivo::Services services(nullptr);
    kivo::Memory memory;
    kivo::Database database(services, memory);
    kivo::Startup startup(services, memory, database);
    return kivo::run_command_line(startup, std::vector<std::string>(argv + 1, argv + argc));
}
