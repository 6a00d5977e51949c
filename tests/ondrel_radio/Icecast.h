// A real icecast2 on loopback for the radio tests, started with a configuration of its own (never
// the system service) and fed by ffmpeg sources, one per mount; titles set through icecast's admin
// request. Every process is stopped by its pid.
#pragma once

#include "Harness.h"

#include <array>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace radio::test {

inline int freePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

// One icecast2 with its sources. As root it drops to nobody/nogroup (it refuses to run as root), so
// its log folder is one that they may write.
class Icecast {
public:
    explicit Icecast(const std::filesystem::path& folder) : folder_(folder), port_(freePort())
    {
        logs_ = tempFolder("icecast-logs");
        ::chmod(logs_.c_str(), 0777);
        std::string owner;
        if (::geteuid() == 0)
            owner = "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
        writeFile(folder_ / "icecast.xml",
                  "<icecast><limits><sources>4</sources></limits>"
                  "<authentication><source-password>source-pw</source-password>"
                  "<admin-user>admin</admin-user><admin-password>admin-pw</admin-password></authentication>"
                  "<hostname>127.0.0.1</hostname>"
                  "<listen-socket><port>" + std::to_string(port_) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                  "<paths><basedir>/usr/share/icecast2</basedir><logdir>" + logs_.string() + "</logdir>"
                  "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                  "<logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>2</loglevel></logging>"
                  "<security><chroot>0</chroot>" + owner + "</security></icecast>");
    }
    ~Icecast()
    {
        stop();
        std::filesystem::remove_all(logs_);
    }

    // Starts the server and one source per mount (file, content type, ffmpeg's output format);
    // true once every mount is listed by the server.
    bool start(const std::vector<std::array<std::string, 4>>& mounts)
    {
        server_ = std::make_unique<Child>();
        server_->spawn({"icecast2", "-c", (folder_ / "icecast.xml").string()}, {}, [] {});
        for (const auto& [mount, file, type, format] : mounts) {
            auto source = std::make_unique<Child>();
            source->spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", file, "-c", "copy",
                           "-content_type", type, "-f", format,
                           "icecast://source:source-pw@127.0.0.1:" + std::to_string(port_) + mount},
                          {}, [] {});
            sources_.push_back(std::move(source));
        }
        return waitFor([&] {
            std::string status = fetch("/status-json.xsl");
            for (const auto& m : mounts)
                if (status.find("\"listenurl\":\"http://127.0.0.1:" + std::to_string(port_) + m[0] + "\"") == std::string::npos)
                    return false;
            return true;
        }, 10s);
    }
    void stop()
    {
        sources_.clear();
        server_.reset();
    }
    bool setTitle(const std::string& mount, const std::string& title)
    {
        return run("curl -sf -o /dev/null -u admin:admin-pw 'http://127.0.0.1:" + std::to_string(port_) +
                   "/admin/metadata?mount=" + mount + "&mode=updinfo&song=" + title + "'");
    }
    std::string url(const std::string& mount) const { return "http://127.0.0.1:" + std::to_string(port_) + mount; }

private:
    std::string fetch(const std::string& path)
    {
        auto out = folder_ / "fetched";
        std::filesystem::remove(out);
        run("curl -sf -o '" + out.string() + "' 'http://127.0.0.1:" + std::to_string(port_) + path + "'");
        return readFile(out);
    }

    std::filesystem::path folder_, logs_;
    int port_;
    std::unique_ptr<Child> server_;
    std::vector<std::unique_ptr<Child>> sources_;
};

} // namespace radio::test
