// Program entry of the desktop application.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QScreen>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvex");

  QMainWindow window;
  window.setWindowTitle("Quorvex");
  window.setMinimumSize(880, 600);
  window.resize(1120, 760);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window.move(area.center() - window.rect().center());
  }

  // Ctrl+Q everywhere (the platform's Quit sequence is Cmd+Q only on macOS).
  auto* quit = new QAction(&window);
  quit->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence::Quit});
  quit->setShortcutContext(Qt::ApplicationShortcut);
  QObject::connect(quit, &QAction::triggered, &app, &QApplication::quit);
  window.addAction(quit);

  window.show();
  return app.exec();
}
