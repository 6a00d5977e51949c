/*
 * Assembles the web page the server sends for "/" and "/index.html", and the security policy that
 * goes into that answer's header. Two constant HTML pieces frame the embedded style sheet and
 * script, which html() puts inline, while policy() hashes the same bytes through the same style()
 * and script(). Page and policy therefore belong together: if a byte differs between what is sent
 * and what is hashed, the browser drops that style sheet or script.
 */
#include "OndrelApp/PhoneRemote/RemotePage.h"

#include <QCryptographicHash>

#include <cstddef>

#include "Platform/Foundation/Base64.h"

namespace ondrel {
namespace embedded {
// The arrays have no bound here, so their lengths come from the separate size objects; nothing
// relies on a terminating zero.
extern const unsigned char remotePageStyle[];
extern const std::size_t remotePageStyle_size;
extern const unsigned char remotePageScript[];
extern const std::size_t remotePageScript_size;
}  // namespace embedded

namespace {

// Must end right after the opening style tag: the browser hashes everything between the tags, so
// even a newline here would break the match with policy().
constexpr std::string_view kHead = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="apple-mobile-web-app-capable" content="yes">
<meta name="mobile-web-app-capable" content="yes">
<meta name="apple-mobile-web-app-status-bar-style" content="black-translucent">
<meta name="apple-mobile-web-app-title" content="Ondrel">
<meta name="theme-color" content="#0d0d0f">
<link rel="apple-touch-icon" href="/apple-touch-icon.png">
<title>Ondrel</title>
<style>)";

// Keep style attributes and inline event handlers out of this markup: the policy admits only the
// two hashed blocks, so the browser would ignore them.
constexpr std::string_view kBody = R"(<main>
<div id="notice" class="hidden" role="status"></div>
<section id="pairing" class="hidden">
<h2>Pair with Ondrel</h2>
<p>On the computer, open Ondrel → Settings → Phone Remote, choose Pair a Phone, and type the code it shows.</p>
<div class="row"><input id="code" inputmode="numeric" autocomplete="one-time-code" maxlength="6" placeholder="6-digit code"><button id="pair">Pair</button></div>
</section>
<section id="player" class="hidden">
<div id="cover"><svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3v10.55A4 4 0 1 0 14 17V7h4V3z"/></svg></div>
<h1 id="title">Ondrel</h1>
<p id="sub"></p>
<div id="bar"><div id="track"><div id="fill"></div></div></div>
<div class="times"><span id="time">0:00</span><span id="left">0:00</span></div>
<div class="transport">
<button id="previous" aria-label="Previous"><svg viewBox="0 0 24 24"><path d="M6 6h2v12H6zm3.5 6 8.5 6V6z"/></svg></button>
<button id="toggle" aria-label="Play or pause"><svg viewBox="0 0 24 24"><path id="toggleIcon" d="M8 5v14l11-7z"/></svg></button>
<button id="next" aria-label="Next"><svg viewBox="0 0 24 24"><path d="M6 18l8.5-6L6 6zm10-12v12h2V6z"/></svg></button>
</div>
<div class="volume">
<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M7 9v6h4l5 5V4l-5 5z"/></svg>
<input id="volume" type="range" min="0" max="100" step="1" aria-label="Volume">
<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 9v6h4l5 5V4L7 9zm13.5 3A4.5 4.5 0 0 0 14 8v8a4.5 4.5 0 0 0 2.5-4zM14 3.2v2.1a7 7 0 0 1 0 13.4v2.1a9 9 0 0 0 0-17.6z"/></svg>
</div>
<div class="modes"><button id="shuffle">Shuffle</button><button id="repeat">Repeat</button><button id="stopAfter">Stop after</button></div>
<div class="listhead"><input id="search" type="search" placeholder="Search the playlist" autocomplete="off"><button id="jump">Now playing</button></div>
<button id="earlier" class="more hidden">Earlier</button>
<ul id="results"></ul>
<button id="later" class="more hidden">Later</button>
<p id="count" class="count"></p>
</section>
</main>)";

}  // namespace

std::string_view RemotePage::style() {
  return {reinterpret_cast<const char*>(embedded::remotePageStyle), embedded::remotePageStyle_size};
}

std::string_view RemotePage::script() {
  return {reinterpret_cast<const char*>(embedded::remotePageScript), embedded::remotePageScript_size};
}

const std::string& RemotePage::html() {
  // Runs once, on the first call; the language makes concurrent first callers wait for it, and the
  // returned reference stays good afterwards.
  static const std::string page = [] {
    std::string out;
    out.append(kHead).append(style()).append("</style>\n</head>\n<body>").append(kBody);
    out.append("<script>").append(script()).append("</script></body>\n</html>");
    return out;
  }();
  return page;
}

const std::string& RemotePage::policy() {
  // Denies everything, then opens single kinds of content. The cover route needs the bearer key in
  // a header, which an image element can't send; blob: lets a script show bytes it fetched itself.
  static const std::string text = "default-src 'none'; script-src '" + hash(script()) + "'; style-src '" +
                                  hash(style()) + "'; " +
                                  "img-src 'self' blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                                  "frame-ancestors 'none'";
  return text;
}

std::string RemotePage::hash(std::string_view text) {
  // The raw digest is encoded, not its hex form, as the policy syntax requires: 32 bytes become 44
  // base64 characters.
  const QByteArray digest =
      QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Sha256);
  return "sha256-" + base64Encode(reinterpret_cast<const unsigned char*>(digest.constData()),
                                  static_cast<std::size_t>(digest.size()));
}

}  // namespace ondrel
