/*
 * Runs the process entry with the command line and the application factory; its result is the exit
 * code.
 */
#include "process/entry.h"
#include "shell/app.h"

int main(int argc, char** argv) { return tolvenar::process::run_main(argc, argv, tolvenar::shell::make_app); }
