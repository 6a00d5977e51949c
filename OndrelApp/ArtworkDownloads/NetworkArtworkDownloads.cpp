// Artwork addresses fetched over the network (Qt's QNetworkAccessManager). An address comes from
// outside (a plugin's track, a radio directory entry), so each download is one plain GET with
// limits of its own: no cookies and no cache, TLS checked against the system's certificates,
// redirects only to http or https and never from https down to http (at most `maxRedirects`), a
// body larger than `maxBodyBytes` abandoned at that size, and the whole download abandoned after
// `timeLimit` seconds. An abandoned download reports a failure.
//
// This file is the whole of the module ondrel_artwork_downloads.so (see ArtworkDownloads.h).
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>

#include "OndrelApp/ArtworkDownloads/ArtworkDownloads.h"

namespace ondrel {
namespace {

// One GET: collects the body as it arrives and ends in exactly one answer, or in none when it is
// cancelled. Deletes itself when it ends; a child of the manager, so that it goes with it.
class Download final : public QObject {
 public:
  using Answer = ArtworkDownloads::Answer;
  static constexpr qint64 readAhead = 1 << 20;

  Download(QNetworkReply* reply, double timeLimit, std::size_t maxBodyBytes, ArtworkDownloads::Done done,
           QObject* manager)
      : QObject(manager), reply_(reply), maxBodyBytes_(maxBodyBytes), done_(std::move(done)) {
    reply_->setParent(this);
    // Qt stops reading from the connection while this much is unread: the body cannot pile up
    // faster than it is taken and measured here.
    reply_->setReadBufferSize(readAhead);
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& to) { redirected(to); });
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
      const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
      if (length.isValid() && length.toLongLong() > static_cast<qint64>(maxBodyBytes_)) fail();
    });
    connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
    connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { fail(); });
    timer_.start(static_cast<int>(std::lround(timeLimit * 1000)));
  }

  // Ends without an answer.
  void cancel() {
    done_ = nullptr;
    end();
  }

 private:
  void redirected(const QUrl& to) {
    const QString scheme = to.scheme().toLower();
    const bool downgrade = reply_->url().scheme().toLower() == "https" && scheme == "http";
    if ((scheme != "http" && scheme != "https") || downgrade) return fail();
    emit reply_->redirectAllowed();
  }

  void take() {
    if (ended_) return;
    const QByteArray chunk = reply_->readAll();
    if (body_.size() + static_cast<std::size_t>(chunk.size()) > maxBodyBytes_) return fail();
    body_.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
  }

  void finished() {
    if (ended_) return;
    take();
    if (ended_) return;
    std::optional<Answer> answer;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply_->error() == QNetworkReply::NoError && status.isValid()) answer = Answer{status.toInt(), std::move(body_)};
    answer_ = std::move(answer);
    end();
  }

  void fail() {
    if (ended_) return;
    answer_.reset();
    end();
  }

  // Closes the connection, reports once and goes.
  void end() {
    if (ended_) return;
    ended_ = true;
    timer_.stop();
    reply_->disconnect(this);
    if (reply_->isRunning()) reply_->abort();
    ArtworkDownloads::Done done = std::exchange(done_, nullptr);
    std::optional<Answer> answer = std::move(answer_);
    deleteLater();
    if (done) done(std::move(answer));
  }

  QNetworkReply* reply_;
  std::size_t maxBodyBytes_;
  ArtworkDownloads::Done done_;
  QTimer timer_;
  std::string body_;
  std::optional<Answer> answer_;
  bool ended_ = false;
};

class NetworkArtworkDownloads final : public ArtworkDownloads {
 public:
  NetworkArtworkDownloads(double timeLimit, std::size_t maxBodyBytes, int maxRedirects)
      : timeLimit_(timeLimit), maxBodyBytes_(maxBodyBytes), maxRedirects_(maxRedirects),
        manager_(std::make_unique<QNetworkAccessManager>()) {}

  Cancel get(const std::string& address, Done done) override {
    QNetworkRequest request(QUrl(QString::fromStdString(address)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects_);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QPointer<Download> download =
        new Download(manager_->get(request), timeLimit_, maxBodyBytes_, std::move(done), manager_.get());
    return [download] {
      if (download) download->cancel();
    };
  }

 private:
  double timeLimit_;
  std::size_t maxBodyBytes_;
  int maxRedirects_;
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace
}  // namespace ondrel

extern "C" __attribute__((visibility("default"))) ondrel::ArtworkDownloads* ondrel_artwork_downloads_make_1(
    double timeLimit, std::size_t maxBodyBytes, int maxRedirects) {
  // The entry's type is the one the player calls through.
  static_assert(std::is_same_v<decltype(&ondrel_artwork_downloads_make_1), OndrelArtworkDownloadsMake>);
  return new ondrel::NetworkArtworkDownloads(timeLimit, maxBodyBytes, maxRedirects);
}
