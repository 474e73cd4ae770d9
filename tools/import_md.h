#pragma once
#include <ostream>
#include <string>
#include <vector>
namespace kivo::tools {
int run_import_md(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
}
