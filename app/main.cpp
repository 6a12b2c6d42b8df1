#include "shell/entry.h"

int main(int argc, char** argv) { return tolvenar::shell::run_main(argc, argv); }
