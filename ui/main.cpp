/*
 * Starts the Qt application with one main window and runs its event loop.
 */
#include "ui/mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CMainWindow window(nullptr);
    window.show();
    return application.exec();
}
