// The program's entry: command line, uninstall branch, single instance and
// hand-off, the tray thread, the crash hook, then the window.
#pragma once

namespace tolvenar::shell {

int run_main(int argc, char** argv);

}  // namespace tolvenar::shell
