/*
 * Asks logind for its list of inhibitors and tells whether another process blocks idling. A
 * missing bus, an error, a timeout or a reply of another shape all give false, the same answer as
 * no blocker.
 */
#include "Platform/Desktop/DBus/LoginInhibitors.h"

#include <QtCore/QStringList>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>

#include <unistd.h>

namespace ondrel {

bool othersBlockIdle(const QDBusConnection& bus, int timeoutMs) {
  if (!bus.isConnected()) return false;
  const QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                           "org.freedesktop.login1.Manager", "ListInhibitors");
  // QDBus::Block waits without running the event loop, so the calling thread stalls for up to
  // timeoutMs.
  const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, timeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const QVariant list = reply.arguments().first();
  if (!list.canConvert<QDBusArgument>()) return false;
  const QDBusArgument argument = list.value<QDBusArgument>();
  if (argument.currentSignature() != "a(ssssuu)") return false;
  // Each inhibitor: what (colon-separated), who, why, mode, user id, process id.
  bool blocked = false;
  argument.beginArray();
  while (!argument.atEnd()) {
    QString what, who, why, mode;
    uint uid = 0, pid = 0;
    argument.beginStructure();
    argument >> what >> who >> why >> mode >> uid >> pid;
    argument.endStructure();
    // Splitting matches whole entries: "sleep:idle" in mode "block" counts, the same in mode
    // "delay" does not, nor does a lock held by this process.
    if (mode == "block" && what.split(':').contains("idle") && pid != static_cast<uint>(::getpid())) blocked = true;
  }
  argument.endArray();
  return blocked;
}

}  // namespace ondrel
