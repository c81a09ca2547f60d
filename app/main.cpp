// korvane: the window that splits scanned book spreads into pages, or resizes scans.

#include "app/korvane_app.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without this, the toolkit ends the process with a page about platform plugins.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "korvane: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
                     "not set).\nRun it on a virtual display with: xvfb-run -a %s\n"
                     "or convert from the command line with: korvane-cli --help\n",
                     argv[0]);
        return 1;
    }
#endif
    app::KorvaneApp application(argc, argv);
    return application.runMainWindow();
}
