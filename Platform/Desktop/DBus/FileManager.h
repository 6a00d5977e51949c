// Showing files in the desktop's file manager: an asynchronous call of
// org.freedesktop.FileManager1.ShowItems (object /org/freedesktop/FileManager1) on the session
// bus, with the file's URI and an empty start-up id. The caller never waits on the bus: the call
// returns at once, and `onFailure` runs later when the bus answers with an error (no file manager
// owns the name, or it refused) or when there is no session bus at all (then from a post).
//
// The URI is a "file://" URL with the path percent-encoded byte by byte, so paths that are not
// UTF-8 travel unchanged.
//
// Main thread (a thread with a running Qt event loop); `onFailure` runs on it. Never throws but
// std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

#include <functional>
#include <string>
#include <vector>

namespace ondrel {

inline constexpr const char* fileManagerService = "org.freedesktop.FileManager1";
inline constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";

void showInFileManager(const std::string& uri, std::function<void()> onFailure);
// The same on a given bus (tests use a private one).
void showInFileManager(QDBusConnection bus, const std::string& uri, std::function<void()> onFailure);
// Several files in one call, their URIs in the given order.
void showInFileManager(QDBusConnection bus, const std::vector<std::string>& uris, std::function<void()> onFailure);

}  // namespace ondrel
