// The peer of the desktop in first_frame_bench: a bare Qt Widgets window of the
// desktop's size and nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.resize(1120, 760);
  w.show();
  return app.exec();
}
