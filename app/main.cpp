// korvane: the window that splits scanned book spreads into pages, or resizes scans.

#include "app/korvane_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// A path that works from the current folder: relative when it lies below it (build/app/korvane
// from the project folder), else absolute.
static std::string fromHere(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path relative = path.lexically_relative(std::filesystem::current_path(error));
    if (!error && !relative.empty() && *relative.begin() != "..")
        return relative.string();
    return path.string();
}

// This executable and the command line beside it: installed in the same folder, or built in
// the build tree's cli/ next to app/. argv[0] may name neither usably.
static std::pair<std::string, std::string> programPaths(const char* argv0)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {argv0, "korvane-cli"};
    for (const auto& cli : {self.parent_path() / "korvane-cli",
                            self.parent_path().parent_path() / "cli" / "korvane-cli"})
        if (std::filesystem::exists(cli, error))
            return {fromHere(self), fromHere(cli)};
    return {fromHere(self), "korvane-cli"};
}
#endif

int main(int argc, char** argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without this, the toolkit ends the process with a page about platform plugins.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        const auto [window, cli] = programPaths(argv[0]);
        std::fprintf(stderr,
                     "korvane: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
                     "not set).\nRun it on a virtual display with: xvfb-run -a %s\n"
                     "or convert from the command line with: %s --help\n",
                     window.c_str(), cli.c_str());
        return 1;
    }
#endif
    app::KorvaneApp application(argc, argv);
    return application.runMainWindow();
}
