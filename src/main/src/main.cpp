#include "zorvek/main/program.hpp"

int main(int argc, char** argv) {
    return zorvek::run_program(argc, argv);
}
