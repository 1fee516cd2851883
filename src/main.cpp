#include "tallowcreek_desktop/bundle.hpp"
#include "tallowcreek_desktop_lib/run.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace tallowcreek_desktop {

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const std::vector<std::string> after_program(args.empty() ? args.begin() : args.begin() + 1, args.end());
    RealBundleSystem system;
    if (move_old_bundle(system, after_program, std::cerr) == Start::relaunched) return 0;
    return tallowcreek_desktop_lib::run(std::move(args));
}

}  // namespace tallowcreek_desktop

int main(int argc, char** argv) { return tallowcreek_desktop::main(argc, argv); }
