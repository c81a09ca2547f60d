#pragma once

#include <QApplication>
#include <QFont>

namespace app {

// The application: its identity (organisation "Tavrent", the executable's name, which also
// name the settings), icon and font, and the main window's life.
class KorvaneApp : public QApplication {
    Q_OBJECT

public:
    KorvaneApp(int& argc, char** argv);

    // Runs the main window until it closes, and gives the process's exit status.
    int runMainWindow();

    // "MS UI Gothic" 9 pt where it is installed, else a Japanese Gothic font that is: the texts
    // are Japanese, and a font without their glyphs would show boxes.
    static QFont dialogFont();

    // The program's name as people see it, in the captions of its notices and its About box.
    static QString displayName();
};

} // namespace app
