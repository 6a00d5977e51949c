// A small StatusNotifierWatcher with one registered host, on a bus of the test's (PrivateBus): Qt
// then shows a QSystemTrayIcon as a StatusNotifierItem and exports its menu over com.canonical.dbusmenu.
// The helper records the items that register and reads an item's properties and menu:
//
//   StatusNotifierWatcher watcher(QDBusConnection::connectToBus(bus.qAddress(), "watcher"));
//   ... the application (on the same bus as its session bus) makes its tray icon ...
//   ASSERT_TRUE(x.waitFor([&] { return !watcher.items().empty(); }));
//   QString tip = watcher.toolTip(watcher.items().front());
//
// Main thread, with a Qt event loop running while the peer answers (the reads block for at most
// 5 s each). Nothing throws.
#pragma once

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace ondrel::testing {

// Messages to the watcher's path arrive in handleMessage() as raw calls, so no slots or
// meta-object describe the interface. items_ is the shared state: registrations append to it,
// property reads report it, and items() prunes it. The reading half is separate and acts as a
// plain client of whichever item string it is given.
class StatusNotifierWatcher final : public QDBusVirtualObject {
 public:
  // One node of the tree that readItem() fills. The defaults match those readItem() uses for
  // properties the peer leaves out, so a bare node counts as enabled and visible.
  struct MenuItem {
    int id = 0;
    QString label;
    bool enabled = true;
    bool visible = true;
    QString toggleType;  // "", "checkmark"
    // Stays -1 when the peer sends no toggle-state.
    int toggleState = -1;
    QStringList shortcut;  // the first key combination's parts ("Super", "V")
    std::vector<MenuItem> children;
  };

  // The path is registered only if the name was obtained, so a second watcher on the same bus ends
  // up with ok() false.
  explicit StatusNotifierWatcher(QDBusConnection bus) : bus_(std::move(bus)) {
    registered_ = bus_.registerService("org.kde.StatusNotifierWatcher") &&
                  bus_.registerVirtualObject("/StatusNotifierWatcher", this);
  }
  // Qt holds a plain pointer to this object for the path, so it must be unregistered before the
  // object dies.
  ~StatusNotifierWatcher() override {
    bus_.unregisterObject("/StatusNotifierWatcher");
    bus_.unregisterService("org.kde.StatusNotifierWatcher");
  }
  bool ok() const { return registered_; }
  // The registered items: "service" or "service/path" as Qt gives them, in order; an item that
  // left the bus is removed.
  const QStringList& items() {
    // Each check asks the bus daemon. Survivors are copied in their old order.
    QStringList alive;
    for (const QString& item : items_)
      if (bus_.interface()->isServiceRegistered(serviceOf(item))) alive << item;
    items_ = alive;
    // This refers to the member itself, so a later registration or items() call changes what the
    // caller sees. Copy it to keep a snapshot.
    return items_;
  }

  // This only describes the interface. handleMessage() does the dispatching, so a change to one
  // needs the matching change in the other.
  QString introspect(const QString&) const override {
    return R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>)";
  }

  // Dispatches on the member name alone, without looking at the interface. Returning true tells Qt
  // the message was dealt with, so each such branch must have sent its own reply.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusConnection c(connection);
    const QString member = message.member();
    if (member == "RegisterStatusNotifierItem") {
      QString item = message.arguments().value(0).toString();
      // An argument that is only a path lacks the owner, so the sender's unique name goes in
      // front: "/StatusNotifierItem" from ":1.7" becomes ":1.7/StatusNotifierItem". A service name
      // is stored as it came, and pathOf() supplies its path later. Registering twice gives two
      // entries.
      if (item.startsWith('/')) item = message.service() + item;
      items_ << item;
      c.send(message.createReply());
      QDBusMessage signal = QDBusMessage::createSignal("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                                       "StatusNotifierItemRegistered");
      signal << item;
      c.send(signal);
    } else if (member == "RegisterStatusNotifierHost") {
      // An acknowledgement is enough, because IsStatusNotifierHostRegistered is reported as true
      // from the start.
      c.send(message.createReply());
    } else if (member == "Get") {
      // Get carries the interface name first and the property name second.
      const QString name = message.arguments().value(1).toString();
      QVariant value;
      if (name == "IsStatusNotifierHostRegistered") value = true;
      else if (name == "ProtocolVersion") value = 0;
      else if (name == "RegisteredStatusNotifierItems") value = items_;
      else return false;
      // Get must answer with a D-Bus variant, hence the QDBusVariant wrapper. GetAll needs none,
      // since a QVariantMap already goes out with variant values.
      c.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    } else if (member == "GetAll") {
      QVariantMap all{{"IsStatusNotifierHostRegistered", true}, {"ProtocolVersion", 0},
                      {"RegisteredStatusNotifierItems", items_}};
      c.send(message.createReply(QVariant::fromValue(all)));
    } else {
      // Qt then answers the caller with an error.
      return false;
    }
    return true;
  }

  // --- Reading an item
  static QString serviceOf(const QString& item) { return item.section('/', 0, 0); }
  // Splits at the first slash and keeps it: ":1.7/StatusNotifierItem" gives "/StatusNotifierItem".
  // An entry without a slash gets the conventional default path.
  static QString pathOf(const QString& item) {
    const int slash = item.indexOf('/');
    return slash < 0 ? QString("/StatusNotifierItem") : item.mid(slash);
  }
  // Returns an invalid QVariant on an error, a timeout or an empty reply, which the readers below
  // turn into empty results. Structured values come back still packed as a QDBusArgument, so
  // toolTip() and iconPixmaps() unpack them by hand.
  QVariant property(const QString& item, const QString& name) const {
    QDBusMessage get = QDBusMessage::createMethodCall(serviceOf(item), pathOf(item), "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << name;
    QDBusMessage reply = bus_.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
  }
  QString status(const QString& item) const { return property(item, "Status").toString(); }
  QString menuPath(const QString& item) const { return property(item, "Menu").value<QDBusObjectPath>().path(); }
  // The tooltip's title (ToolTip is (icon name, icon pixmaps, title, text)).
  QString toolTip(const QString& item) const {
    const QVariant value = property(item, "ToolTip");
    if (!value.canConvert<QDBusArgument>()) return {};
    // The const matters: QDBusArgument's const overloads read, while the non-const
    // beginStructure() and beginArray() start writing.
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName, title, text;
    argument.beginStructure();
    argument >> iconName;
    // The pixmaps are not wanted, but reading is strictly sequential, so they must be stepped
    // through to reach the title.
    argument.beginArray();
    while (!argument.atEnd()) {
      argument.beginStructure();
      int w, h;
      QByteArray bytes;
      argument >> w >> h >> bytes;
      argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    // An item that sets only the text still yields something to compare.
    return title.isEmpty() ? text : title;
  }
  // The icon's pictures (ARGB32 in network byte order), largest first.
  std::vector<QImage> iconPixmaps(const QString& item) const {
    std::vector<QImage> images;
    const QVariant value = property(item, "IconPixmap");
    if (!value.canConvert<QDBusArgument>()) return images;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
      argument.beginStructure();
      int w = 0, h = 0;
      QByteArray bytes;
      argument >> w >> h >> bytes;
      argument.endStructure();
      QImage image(w, h, QImage::Format_ARGB32);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Four bytes per pixel, rows without padding: in a picture 22 wide, x = 3 and y = 2
          // start at 4 * (2 * 22 + 3) = 188.
          const int i = 4 * (y * w + x);
          // Keeps the read inside a byte array shorter than the stated size needs.
          if (i + 3 >= bytes.size()) break;
          // Goes through unsigned char because a signed char of 0xFF would widen to all ones and
          // swamp the other channels.
          const auto b = [&](int k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i + k])); };
          // Assembling by shifts makes the result independent of the host's byte order: 80 10 20
          // 30 (hex) becomes 0x80102030.
          image.setPixel(x, y, (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
        }
      images.push_back(image);
    }
    argument.endArray();
    std::sort(images.begin(), images.end(), [](const QImage& a, const QImage& b) { return a.width() > b.width(); });
    return images;
  }

  // --- The item's menu (com.canonical.dbusmenu)
  MenuItem layout(const QString& item) const {
    QDBusMessage call = QDBusMessage::createMethodCall(serviceOf(item), menuPath(item), "com.canonical.dbusmenu", "GetLayout");
    // Parent 0 is the root, depth -1 asks for all levels, and an empty name list asks for all
    // properties.
    call << 0 << -1 << QStringList();
    QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
    MenuItem root;
    // The reply is a revision number followed by the layout, so the tree is the second argument.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return root;
    readItem(reply.arguments().at(1).value<QDBusArgument>(), root);
    return root;
  }
  // True means only that the peer answered the call, not that the event had an effect.
  bool event(const QString& item, int id, const QString& name) const {
    QDBusMessage call = QDBusMessage::createMethodCall(serviceOf(item), menuPath(item), "com.canonical.dbusmenu", "Event");
    // The literal 0u is unsigned because the timestamp's D-Bus type is, and an int would change
    // the call's signature.
    call << id << name << QVariant::fromValue(QDBusVariant(QVariant(0))) << 0u;
    return bus_.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
  }
  // The reply's own flag, whether the menu needs an update, is not passed on.
  bool aboutToShow(const QString& item, int id) const {
    QDBusMessage call = QDBusMessage::createMethodCall(serviceOf(item), menuPath(item), "com.canonical.dbusmenu", "AboutToShow");
    call << id;
    return bus_.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
  }
  // The first item (depth first) with this label; null when none.
  static const MenuItem* find(const MenuItem& root, const QString& label) {
    // The root itself is tested too. The pointer leads into the caller's tree, so keep the result
    // of layout() in a variable while using it.
    if (root.label == label) return &root;
    for (const MenuItem& child : root.children)
      if (const MenuItem* found = find(child, label)) return found;
    return nullptr;
  }

 private:
  // Reads one (id, properties, children) structure, in exactly that order, and calls itself for
  // each child.
  static void readItem(const QDBusArgument& argument, MenuItem& item) {
    argument.beginStructure();
    // Collected first, because the entries may come in any order and some may be absent.
    QVariantMap properties;
    argument >> item.id;
    argument.beginMap();
    while (!argument.atEnd()) {
      argument.beginMapEntry();
      QString key;
      QDBusVariant value;
      argument >> key >> value;
      argument.endMapEntry();
      properties.insert(key, value.variant());
    }
    argument.endMap();
    // Underscores mark mnemonics, so "_Quit" becomes "Quit", the form find() compares with.
    item.label = properties.value("label").toString().remove('_');
    item.enabled = properties.value("enabled", true).toBool();
    item.visible = properties.value("visible", true).toBool();
    item.toggleType = properties.value("toggle-type").toString();
    item.toggleState = properties.value("toggle-state", -1).toInt();
    if (properties.contains("shortcut")) {
      const QDBusArgument shortcut = properties.value("shortcut").value<QDBusArgument>();
      shortcut.beginArray();
      if (!shortcut.atEnd()) shortcut >> item.shortcut;
      // Further key combinations are read and dropped, to bring the reader to the array's end.
      while (!shortcut.atEnd()) {
        QStringList more;
        shortcut >> more;
      }
      shortcut.endArray();
    }
    argument.beginArray();
    while (!argument.atEnd()) {
      // Each child is wrapped in a variant holding a structure of the same shape.
      QDBusVariant child;
      argument >> child;
      MenuItem sub;
      readItem(child.variant().value<QDBusArgument>(), sub);
      item.children.push_back(std::move(sub));
    }
    argument.endArray();
    argument.endStructure();
  }

  QDBusConnection bus_;
  bool registered_ = false;
  QStringList items_;
};

}  // namespace ondrel::testing
