/*
 * Starts the program, installing its parts first because run_program reads them.
 */
#include "program_parts.hpp"

int main(int argc, char** argv) {
    zorvek::main::install_program_parts();
    return zorvek::run_program(argc, argv);
}
