// n64zorvek_cpp_run <program.so> <name> <function> <output.bin>
//
// The C++ back end's counterpart of n64zorvek_live_run: loads a shared object built from the back
// end's output for a program named `name` (the record `<name>_program`), and calls its exported
// function `function` as n64zorvek_live_run does. The translated code calls the runtime helpers of
// this program, which exports them to the shared object.
#include "run_function.hpp"

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "n64zorvek_cpp_run: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace N64Zorvek;
    if (argc != 5) {
        return fail("usage: n64zorvek_cpp_run <program.so> <name> <function> <output.bin>");
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return fail(std::string("cannot load ") + argv[1] + ": " + dlerror());
    }
    const std::string record = std::string(argv[2]) + "_program";
    const auto* program = static_cast<const TranslatedProgram*>(dlsym(library, record.c_str()));
    if (program == nullptr) {
        return fail(std::string(argv[1]) + " has no record " + record);
    }
    std::string problem;
    if (!tools::run_function_into_file(*program, argv[3], argv[4], problem)) {
        return fail(std::string(argv[1]) + " " + problem);
    }
    return 0;
}
