// The baseline of the start-up measurement: a bare Qt Widgets window titled "Chat", started the
// same way as the app, so that the ratio of the two shows what the app itself adds.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Chat"));
    window.resize(1000, 700);
    window.show();
    return QApplication::exec();
}
