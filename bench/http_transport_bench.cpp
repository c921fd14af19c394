// 2,000 GETs of a 1 KB file over HTTPS from a local nginx through one
// transport (a fresh easy handle per request; the share keeps the
// connection and the TLS session), and in the same run one curl invocation
// fetching the same URLs; prints both rates and ours/curl's.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/curl_transport.h"
#include "winsys/testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kRequests = 2000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool Accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

int main() {
    winsys::testing::CreateMachine();
    char pattern[] = "/tmp/wi-bench-http-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const std::string d = dir.string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
    if (!Run("cd " + d + " && openssl req -x509" + ec +
             "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Bench CA' 2>/dev/null && "
             "openssl req" +
             ec +
             "-keyout server.key -out server.csr -subj /CN=127.0.0.1 "
             "2>/dev/null && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
             "-CAcreateserial -days 2 -out server.pem -extfile server.ext 2>/dev/null")) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    fs::create_directories(dir / "www");
    std::ofstream(dir / "www" / "file.bin") << std::string(1024, 'x');
    const int port = FreePort();
    std::ofstream(dir / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d
        << "/error.log;\n"
        << (geteuid() == 0 ? "user root;\n" : "")
        << "events { worker_connections 64; }\nhttp {\n access_log off;\n"
        << " client_body_temp_path " << d << "/tmp;\n proxy_temp_path " << d << "/tmp;\n"
        << " fastcgi_temp_path " << d << "/tmp;\n uwsgi_temp_path " << d << "/tmp;\n"
        << " scgi_temp_path " << d << "/tmp;\n keepalive_requests 100000;\n"
        << " server {\n  listen 127.0.0.1:" << port << " ssl;\n  ssl_certificate " << d
        << "/server.pem;\n  ssl_certificate_key " << d << "/server.key;\n  root " << d
        << "/www;\n }\n}\n";
    const std::string conf = (dir / "nginx.conf").string();
    const std::string prefix = d + "/";
    char* argv[] = {const_cast<char*>("nginx"),        const_cast<char*>("-p"),
                    const_cast<char*>(prefix.c_str()), const_cast<char*>("-c"),
                    const_cast<char*>(conf.c_str()),   nullptr};
    pid_t nginx = 0;
    if (posix_spawnp(&nginx, "nginx", nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start nginx\n");
        return 1;
    }
    for (int i = 0; i < 200 && !Accepts(port); ++i) usleep(50 * 1000);
    int rc = 0;
    {
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        options->SetCaFile((dir / "ca.pem").string());
        options->SetVerifyHost(2);
        Http::Curl::TransportFactory factory(options);
        auto transport = factory.CreateWithAuthorization({"https://127.0.0.1", port}, {});
        Http::TransportRequest request;
        request.path = "file.bin";
        if (transport->Get(request).body.size() != 1024) {
            std::fprintf(stderr, "nginx did not serve the file\n");
            rc = 1;
        } else {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRequests; ++i) transport->Get(request);
            const double ours = kRequests / Seconds(start);

            std::ofstream urls(dir / "urls.txt");
            for (int i = 0; i < kRequests; ++i)
                urls << "url = \"https://127.0.0.1:" << port
                     << "/file.bin\"\noutput = \"/dev/null\"\n";
            urls.close();
            start = std::chrono::steady_clock::now();
            if (!Run("curl -s --cacert " + d + "/ca.pem -K " + d + "/urls.txt")) {
                std::fprintf(stderr, "curl failed\n");
                rc = 1;
            }
            const double theirs = kRequests / Seconds(start);
            std::printf("transport: %.0f requests/s\ncurl:      %.0f requests/s\nours/curl: %.2f\n",
                        ours, theirs, ours / theirs);
        }
    }
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
    fs::remove_all(dir);
    return rc;
}
