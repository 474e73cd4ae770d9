#include "import_md.h"
namespace kivo::tools {
int run_import_md(const std::vector<std::string>&, std::ostream&, std::ostream& err) { err << "not yet\n"; return 2; }
}
