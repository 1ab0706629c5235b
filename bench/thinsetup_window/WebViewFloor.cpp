// The floor of the first-window bench: the least a program can do to show a page in a Qt web view,
// with the setup's application settings (one OpenGL context shared by the application) and the
// setup's window size. Opens the local file page given as its argument and runs until ended.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QWebEngineView view;
    view.resize(808, 659);
    view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    view.show();
    return application.exec();
}
