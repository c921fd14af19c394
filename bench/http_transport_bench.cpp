// 2,000 GETs of a 1 KB file over HTTPS from a local nginx through one
// transport (a fresh easy handle per request; the share keeps the
// connection and the TLS session), and in the same run the curl program:
// one invocation per request, and one invocation fetching all the URLs;
// prints the rates and ours against each.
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
// curl runs of one request each: a process apiece, so fewer.
constexpr int kCurlRuns = 200;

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

// Runs a program with its arguments, without a shell; true when it exits 0.
bool Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the bench starts and makes, stopped and removed when it ends, also
// when it fails or throws: nginx, the work folder and the machine.
struct Started {
    pid_t nginx = 0;
    fs::path dir;
    std::string machine;
    ~Started() {
        if (nginx > 0) {
            kill(nginx, SIGTERM);
            waitpid(nginx, nullptr, 0);
        }
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
        if (!machine.empty()) fs::remove_all(machine, ec);
    }
};

int Bench(Started& started) {
    started.machine = winsys::testing::CreateMachine();
    char pattern[] = "/tmp/wi-bench-http-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    started.dir = pattern;
    const fs::path dir = started.dir;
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
    if (posix_spawnp(&started.nginx, "nginx", nullptr, nullptr, argv, environ) != 0) {
        started.nginx = 0;
        std::fprintf(stderr, "cannot start nginx\n");
        return 1;
    }
    for (int i = 0; i < 200 && !Accepts(port); ++i) usleep(50 * 1000);
    // The transport reads its CA file through the machine: a copy on its
    // drive C.
    fs::create_directories(started.machine + "/drive_c/bench");
    fs::copy_file(dir / "ca.pem", started.machine + "/drive_c/bench/ca.pem",
                  fs::copy_options::overwrite_existing);
    int rc = 0;
    {
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        options->SetCaFile("C:\\bench\\ca.pem");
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

            // The curl program, one invocation per request (each a new
            // process, connection and TLS handshake), on a share of the
            // requests; and one invocation fetching them all.
            const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/file.bin";
            const std::string ca = d + "/ca.pem";
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < kCurlRuns && rc == 0; ++i)
                if (!Spawn({"curl", "-s", "--cacert", ca, "-o", "/dev/null", url})) {
                    std::fprintf(stderr, "curl failed\n");
                    rc = 1;
                }
            const double perRequest = kCurlRuns / Seconds(start);

            std::ofstream urls(dir / "urls.txt");
            for (int i = 0; i < kRequests; ++i)
                urls << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
            urls.close();
            start = std::chrono::steady_clock::now();
            if (rc == 0 && !Spawn({"curl", "-s", "--cacert", ca, "-K", d + "/urls.txt"})) {
                std::fprintf(stderr, "curl failed\n");
                rc = 1;
            }
            const double oneRun = kRequests / Seconds(start);
            std::printf("transport:                    %.0f requests/s (%d requests)\n", ours,
                        kRequests);
            std::printf("curl, one run per request:    %.0f requests/s (%d runs)\n", perRequest,
                        kCurlRuns);
            std::printf("curl, one run for all:        %.0f requests/s\n", oneRun);
            std::printf("ratio (ours / curl per request): %.2f\n", ours / perRequest);
            std::printf("ratio (ours / curl one run):     %.2f\n", ours / oneRun);
        }
    }
    return rc;
}

}  // namespace

int main() {
    Started started;
    try {
        return Bench(started);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "bench failed: an error was thrown\n");
    }
    return 1;
}
