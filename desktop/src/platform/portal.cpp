/*
 * Carries one file-chooser question over D-Bus as a coroutine. Both entry points pick a bus and
 * hand it to ask_with, which checks that the portal service is running or can be started,
 * subscribes to the request's Response signal, sends the call and suspends until an answer comes.
 * A ResponseWaiter owned by that coroutine keeps the first response, whether the portal sent it or
 * the service watcher made it up. The chosen URIs then go through path_of_uri, and those it
 * refuses are left out of the answer.
 */
#include "desktop/src/platform/portal.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

// The portal's filter list, a(sa(us)): each entry a name and its patterns,
// each pattern a kind (0: a glob) and its text.
struct PortalGlob {
  uint kind = 0;
  QString pattern;
};
struct PortalFilter {
  QString name;
  QList<PortalGlob> globs;
};
using PortalFilters = QList<PortalFilter>;
Q_DECLARE_METATYPE(PortalGlob)
Q_DECLARE_METATYPE(PortalFilter)

QDBusArgument& operator<<(QDBusArgument& a, const PortalGlob& g) {
  // The structure markers make the pair one D-Bus struct, (us); without them the two values would
  // be written side by side and the signature would no longer be a(sa(us)).
  a.beginStructure();
  a << g.kind << g.pattern;
  a.endStructure();
  return a;
}
// Filters are only sent here, but qDBusRegisterMetaType needs the reading operator as well.
const QDBusArgument& operator>>(const QDBusArgument& a, PortalGlob& g) {
  a.beginStructure();
  a >> g.kind >> g.pattern;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const PortalFilter& f) {
  a.beginStructure();
  a << f.name << f.globs;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, PortalFilter& f) {
  a.beginStructure();
  a >> f.name >> f.globs;
  a.endStructure();
  return a;
}

namespace tavorin_desktop::platform::portal {

namespace {

QVariant filters_value(const std::vector<Filter>& filters) {
  // Runs once, at the first call, and so before any filter list is marshalled: QtDBus cannot write
  // a custom type that was not registered with it.
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalGlob>();
    qDBusRegisterMetaType<QList<PortalGlob>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<PortalFilters>();
    return true;
  }();
  (void)registered;
  PortalFilters out;
  for (const Filter& f : filters) {
    PortalFilter pf{f.name, {}};
    // A filter "Audio" with "*.wav" and "*.mp3" becomes ("Audio", [(0, "*.wav"), (0, "*.mp3")]).
    for (const QString& g : f.globs) pf.globs.push_back(PortalGlob{0, g});
    out.push_back(pf);
  }
  return QVariant::fromValue(out);
}

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Receives the portal's Response signal for one request.
class ResponseWaiter : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  uint code = 2;
  QVariantMap results;
 public slots:
  void response(uint r, const QVariantMap& res) {
    // The first response wins, so the watcher's made-up code 2 cannot overwrite an answer the
    // portal gave before it went away.
    if (done) return;
    done = true;
    code = r;
    results = res;
    emit answered();
  }
 signals:
  void answered();
};

// A folder as the portal takes it: its bytes with a terminating NUL.
QByteArray folder_bytes(const QString& dir) {
  // The portal wants a byte array, not a string, so a folder name that is not UTF-8 can be passed
  // too; "/tmp" gives five bytes.
  QByteArray b = QFile::encodeName(dir);
  b.append('\0');
  return b;
}

}  // namespace

namespace {

QDBusConnection session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  bool configured = address && *address;
  if (!configured) {
    // The bus a systemd user session keeps at a fixed place.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // With an error code, exists() reports an unreadable folder as false instead of throwing.
    std::error_code ec;
    configured = runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
  }
  // A connection object for a name never connected is simply disconnected, so ask_with returns at
  // its first check.
  if (!configured) return QDBusConnection(QStringLiteral("quorvex-no-session-bus"));
  return QDBusConnection::sessionBus();
}

// Both arguments are taken by value so that they live in the coroutine's frame; a reference could
// dangle once the caller goes on during a suspension.
QCoro::Task<Answer> ask_with(QDBusConnection bus, Request request);

}  // namespace

QCoro::Task<Answer> ask(Request request) { co_return co_await ask_with(session_bus(), std::move(request)); }

QCoro::Task<Answer> ask_on_bus(QString address, Request request) {
  static std::atomic<unsigned> n{0};
  // Qt hands back the existing connection for a name already in use, so each call needs a fresh
  // one to reach its own address.
  QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("quorvex-portal-%1").arg(++n));
  co_return co_await ask_with(bus, std::move(request));
}

std::optional<std::string> path_of_uri(const QString& uri) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
  const QByteArray raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  // A "%00" would cut the path short wherever it is used as a C string, so it is refused.
  if (raw.isEmpty() || raw.front() != '/' || raw.contains('\0')) return std::nullopt;
  return raw.toStdString();
}

namespace {

QCoro::Task<Answer> ask_with(QDBusConnection bus, Request request) {
  Answer out;
  if (!bus.isConnected()) co_return out;
  {
    // A portal that is neither running nor started on demand is not there.
    auto bus_call = [&](const char* method) {
      return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
    };
    // NameHasOwner only looks and does not start the service; an error reply counts as not running
    // and leads to the second question.
    QDBusMessage has_owner = bus_call("NameHasOwner");
    has_owner << kService;
    const QDBusPendingCall owner_call = bus.asyncCall(has_owner);
    const QDBusMessage owner = co_await owner_call;
    const bool running = owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() &&
                         owner.arguments().front().toBool();
    if (!running) {
      // A service that is merely activatable will do, as the bus starts it when the chooser call
      // arrives.
      const QDBusPendingCall names_call = bus.asyncCall(bus_call("ListActivatableNames"));
      const QDBusMessage names = co_await names_call;
      if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty() ||
          !names.arguments().front().toStringList().contains(kService))
        co_return out;
    }
  }

  static std::atomic<unsigned> serial{0};
  const QString token = QStringLiteral("quorvex%1").arg(++serial);
  QString sender = bus.baseService();
  // The portal derives the path from the caller's unique name: ":1.42" becomes "1_42", and the
  // first request listens at /org/freedesktop/portal/desktop/request/1_42/quorvex1.
  sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
  // Listening on the request's path before asking: the answer may come
  // before the reply that names the path.
  QString handle = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
  auto waiter = std::make_unique<ResponseWaiter>();
  bus.connect(kService, handle, kRequest, QStringLiteral("Response"), waiter.get(),
              SLOT(response(uint, QVariantMap)));
  // A portal that goes away mid-question ends it as if cancelled.
  QDBusServiceWatcher watcher(kService, bus, QDBusServiceWatcher::WatchForUnregistration);
  ResponseWaiter* w = waiter.get();
  QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, w, [w] { w->response(2, {}); });

  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  options.insert(QStringLiteral("modal"), true);
  QString method = QStringLiteral("OpenFile");
  if (!request.filters.empty() && request.kind != Request::Kind::OpenDir)
    options.insert(QStringLiteral("filters"), filters_value(request.filters));
  // The three opening kinds share the OpenFile method and differ only in their options; SaveFile
  // is a method of its own.
  switch (request.kind) {
    case Request::Kind::OpenFile:
      break;
    case Request::Kind::OpenFiles:
      options.insert(QStringLiteral("multiple"), true);
      break;
    case Request::Kind::OpenDir:
      options.insert(QStringLiteral("directory"), true);
      break;
    case Request::Kind::SaveFile:
      method = QStringLiteral("SaveFile");
      if (!request.suggested_name.isEmpty()) options.insert(QStringLiteral("current_name"), request.suggested_name);
      if (!request.start_dir.isEmpty()) options.insert(QStringLiteral("current_folder"), folder_bytes(request.start_dir));
      break;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kChooser, method);
  call << request.parent_window << request.title << options;
  // The reply only names the request. The user's choice comes later as a signal, so the call's
  // timeout does not limit how long the chooser stays open.
  const QDBusPendingCall pending = bus.asyncCall(call);
  const QDBusMessage reply = co_await pending;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return out;  // no chooser
  const QString returned = qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
  if (!returned.isEmpty() && returned != handle) {
    // An older portal names the request its own way.
    bus.disconnect(kService, handle, kRequest, QStringLiteral("Response"), w, SLOT(response(uint, QVariantMap)));
    // Kept up to date because the final disconnect must name the path in use.
    handle = returned;
    bus.connect(kService, handle, kRequest, QStringLiteral("Response"), w, SLOT(response(uint, QVariantMap)));
  }
  // The response may have come while the reply was awaited; waiting then for a signal already
  // emitted would never end.
  if (!w->done) co_await qCoro(w, &ResponseWaiter::answered);
  bus.disconnect(kService, handle, kRequest, QStringLiteral("Response"), w, SLOT(response(uint, QVariantMap)));
  // Set for a cancelled question too, so that the caller does not show its own dialog after the
  // user has dismissed this one.
  out.answered = true;
  if (w->code != 0) co_return out;  // cancelled, or ended otherwise
  for (const QString& uri : w->results.value(QStringLiteral("uris")).toStringList())
    if (auto p = path_of_uri(uri)) out.paths.push_back(std::move(*p));
  co_return out;
}

}  // namespace

}  // namespace tavorin_desktop::platform::portal

#include "portal.moc"
