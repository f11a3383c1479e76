// The file chooser portal's client against a fake portal on a bus of the
// test's own: what each kind of request sends, what the answer's addresses
// become, a cancel, and a bus where no portal runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <fstream>

#include "desktop/src/platform/portal.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace portal_test {

namespace {

namespace portal = tavorin_desktop::platform::portal;
using Kind = portal::Request::Kind;

// What the fake chooser saw of one request, and what it answers.
struct Seen {
  QString method, parent, title;
  QVariantMap options;
};

class FakeChooser : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
 public:
  FakeChooser(QObject* parent, QDBusConnection bus) : QDBusAbstractAdaptor(parent), bus_(std::move(bus)) {}
  uint code = 0;
  QStringList uris;
  std::vector<Seen> seen;

 public slots:
  QDBusObjectPath OpenFile(const QString& parent, const QString& title, const QVariantMap& options,
                           const QDBusMessage& msg) {
    return answer("OpenFile", parent, title, options, msg);
  }
  QDBusObjectPath SaveFile(const QString& parent, const QString& title, const QVariantMap& options,
                           const QDBusMessage& msg) {
    return answer("SaveFile", parent, title, options, msg);
  }

 private:
  QDBusObjectPath answer(const QString& method, const QString& parent, const QString& title,
                         const QVariantMap& options, const QDBusMessage& msg) {
    seen.push_back({method, parent, title, options});
    QString sender = msg.service().mid(1).replace('.', '_');
    const QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                         options.value("handle_token").toString();
    // The user answers after the call has returned, as a real chooser does.
    QTimer::singleShot(0, this, [this, path] {
      QDBusMessage response = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
      response << code << QVariantMap{{"uris", uris}};
      bus_.send(response);
    });
    return QDBusObjectPath(path);
  }
  QDBusConnection bus_;
};

// A private bus (dbus-daemon with a configuration of the test's own).
class PortalBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    const auto socket = dir_.path() / "bus";
    const auto conf = dir_.path() / "bus.conf";
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>";
    daemon_.start(daemon,
                  {"--nofork", "--print-address=1", "--config-file=" + QString::fromStdString(conf.string())});
    ASSERT_TRUE(daemon_.waitForStarted());
    address_ = "unix:path=" + QString::fromStdString(socket.string());
    // The daemon prints its address once it accepts connections. The socket
    // file alone appears at its bind, a moment before it listens: a
    // connection in between is refused.
    ASSERT_TRUE(quorvex::testing::eventually([&] {
      daemon_.waitForReadyRead(20);
      return daemon_.canReadLine();
    }, std::chrono::seconds(20)));
  }
  void TearDown() override {
    // Connections live by name for the whole process: the next case must not
    // find this one, tied to a bus that is gone.
    if (!fake_name_.isEmpty()) QDBusConnection::disconnectFromBus(fake_name_);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished();
    }
  }
  // Puts the fake chooser on the bus under the portal's name.
  FakeChooser* serve_portal() {
    static int n = 0;
    fake_name_ = QString("fake-portal-%1").arg(++n);
    QDBusConnection bus = QDBusConnection::connectToBus(address_, fake_name_);
    EXPECT_TRUE(bus.isConnected());
    auto* chooser = new FakeChooser(&portal_object_, bus);
    EXPECT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal_object_));
    EXPECT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
    return chooser;
  }
  portal::Answer ask(portal::Request r) { return QCoro::waitFor(portal::ask_on_bus(address_, std::move(r))); }

  quorvex::testing::TempDir dir_;
  QProcess daemon_;
  QString address_;
  QString fake_name_;
  QObject portal_object_;
};

// The a(sa(us)) filter list as the chooser received it; a pattern of a kind
// other than a glob (0) is marked with "?".
std::vector<std::pair<QString, QStringList>> read_filters(const QVariant& v) {
  std::vector<std::pair<QString, QStringList>> out;
  if (!v.canConvert<QDBusArgument>()) return out;
  const QDBusArgument arg = v.value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QString name;
    QStringList globs;
    arg.beginStructure();
    arg >> name;
    arg.beginArray();
    while (!arg.atEnd()) {
      uint kind = 0;
      QString pattern;
      arg.beginStructure();
      arg >> kind >> pattern;
      arg.endStructure();
      globs << (kind == 0 ? pattern : QStringLiteral("?") + pattern);
    }
    arg.endArray();
    arg.endStructure();
    out.emplace_back(name, globs);
  }
  arg.endArray();
  return out;
}

TEST_F(PortalBus, EachKindSendsItsOptionsAndTheAddressesComeBackAsPaths) {
  FakeChooser* chooser = serve_portal();
  struct Case {
    const char* name;
    Kind kind;
    QStringList uris;
    QString method;
    std::vector<std::string> paths;
  } cases[] = {
      {"one file, its address decoded", Kind::OpenFile, {"file:///data/a%20b.txt"}, "OpenFile", {"/data/a b.txt"}},
      {"several files, bytes that are not UTF-8 kept", Kind::OpenFiles,
       {"file:///data/one.wav", "file:///data/bad%FFname.wav"}, "OpenFile", {"/data/one.wav", "/data/bad\xffname.wav"}},
      {"a folder", Kind::OpenDir, {"file:///data/models"}, "OpenFile", {"/data/models"}},
      {"a save", Kind::SaveFile, {"file:///data/talk.srt"}, "SaveFile", {"/data/talk.srt"}},
      {"an address of another machine or scheme is dropped", Kind::OpenFiles,
       {"https://example.invalid/x", "file://elsewhere/y", "file:///data/z"}, "OpenFile", {"/data/z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chooser->uris = c.uris;
    portal::Request r;
    r.kind = c.kind;
    r.title = "Pick";
    r.parent_window = "x11:2a";
    r.start_dir = "/data";
    r.suggested_name = "talk.srt";
    r.filters = {{"Audio", {"*.wav", "*.mp3"}}, {"All files", {"*"}}};
    const portal::Answer a = ask(r);
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.paths, c.paths);
    ASSERT_FALSE(chooser->seen.empty());
    const Seen& s = chooser->seen.back();
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.parent, "x11:2a");
    EXPECT_EQ(s.title, "Pick");
    EXPECT_TRUE(s.options.value("modal").toBool());
    EXPECT_EQ(s.options.value("multiple").toBool(), c.kind == Kind::OpenFiles);
    EXPECT_EQ(s.options.value("directory").toBool(), c.kind == Kind::OpenDir);
    // The type list reaches the chooser as the portal spells it; a folder
    // pick has none.
    if (c.kind == Kind::OpenDir) {
      EXPECT_FALSE(s.options.contains("filters"));
    } else {
      EXPECT_EQ(read_filters(s.options.value("filters")),
                (std::vector<std::pair<QString, QStringList>>{{"Audio", {"*.wav", "*.mp3"}}, {"All files", {"*"}}}));
    }
    if (c.kind == Kind::SaveFile) {
      EXPECT_EQ(s.options.value("current_name").toString(), "talk.srt");
      EXPECT_EQ(s.options.value("current_folder").toByteArray(), QByteArray("/data\0", 6)) << "bytes ending in NUL";
    } else {
      EXPECT_FALSE(s.options.contains("current_name"));
    }
  }
}

TEST_F(PortalBus, ACancelIsAnAnswerWithoutPathsAndNoPortalIsNoAnswer) {
  {
    const portal::Answer a = ask({});
    EXPECT_FALSE(a.answered) << "nothing owns the portal's name: the caller shows its own dialog";
  }
  FakeChooser* chooser = serve_portal();
  chooser->code = 1;
  chooser->uris = {"file:///data/a.txt"};
  const portal::Answer a = ask({});
  EXPECT_TRUE(a.answered);
  EXPECT_TRUE(a.paths.empty());
}

TEST(PortalUri, OnlyLocalFileAddressesArePaths) {
  EXPECT_EQ(portal::path_of_uri("file:///a/%E4%B8%AD.txt"), "/a/\xE4\xB8\xAD.txt");
  EXPECT_EQ(portal::path_of_uri("file://localhost/a"), "/a");
  EXPECT_EQ(portal::path_of_uri("file:///a%00b"), std::nullopt) << "a NUL would cut the path short";
  EXPECT_EQ(portal::path_of_uri("file:relative"), std::nullopt);
  EXPECT_EQ(portal::path_of_uri("sftp://host/a"), std::nullopt);
  EXPECT_EQ(portal::path_of_uri(""), std::nullopt);
}

}  // namespace

}  // namespace portal_test

#include "portal_test.moc"
