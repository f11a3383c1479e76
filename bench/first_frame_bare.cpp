// The peers of the desktop in first_frame_bench: a bare Qt Widgets window of
// the desktop's size and nothing else; or, given font families, the same
// window showing one line of text in them at the desktop's body size (the
// least any page with text costs: the font configuration read, one face
// loaded, one line shaped and drawn).
//
//   first_frame_bare [family…]
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QStringList>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  if (argc > 1) {
    QStringList families;
    for (int i = 1; i < argc; ++i) families << QString::fromLocal8Bit(argv[i]);
    QFont f = app.font();
    f.setFamilies(families);
    f.setPixelSize(14);
    app.setFont(f);
    w.setCentralWidget(new QLabel(QStringLiteral("Local AI models on your own machine")));
  }
  w.resize(1120, 760);
  w.show();
  return app.exec();
}
