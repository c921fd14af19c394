// 2,000 GETs of a 1 KB file over HTTPS from a local nginx through one
// transport (a fresh easy handle per request; the share keeps the
// connection and the TLS session) in a process of this program, beside one
// curl run fetching all the URLs (-K), as whole processes in alternating
// rounds; and the curl program once per request. Prints the rates and ours
// against each.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/curl_transport.h"
#include "measure.h"
#include "winsys/testing.h"

extern char** environ;

namespace {

using bench::Median;
using bench::Seconds;

namespace fs = std::filesystem;
constexpr int kRequests = 2000;
// curl runs of one request each: a process apiece, so fewer.
constexpr int kCurlRuns = 200;
constexpr int kRounds = 5;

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

// The seconds a program takes from its start to its exit; negative when it
// fails.
double TimeSpawn(const std::vector<std::string>& args) {
    auto start = std::chrono::steady_clock::now();
    return Spawn(args) ? Seconds(start) : -1;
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
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/file.bin";
    const std::string ca = d + "/ca.pem";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string portText = std::to_string(port);
    if (!Spawn({self, "--get", portText, "1"})) {
        std::fprintf(stderr, "the transport did not get the file\n");
        return 1;
    }
    std::ofstream urls(dir / "urls.txt");
    for (int i = 0; i < kRequests; ++i) urls << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    urls.close();

    // Whole processes, in rounds that alternate their order: this program
    // making the requests over one transport, and one curl -K run of them.
    std::vector<double> ours, curlRun;
    for (int round = 0; round < kRounds; ++round) {
        double a = -1, b = -1;
        auto runOurs = [&] { a = TimeSpawn({self, "--get", portText, std::to_string(kRequests)}); };
        auto runCurl = [&] {
            b = TimeSpawn({"curl", "-s", "--cacert", ca, "-K", d + "/urls.txt"});
        };
        if (round % 2 == 0) {
            runOurs();
            runCurl();
        } else {
            runCurl();
            runOurs();
        }
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a run failed (ours %.3f, curl %.3f)\n", a, b);
            return 1;
        }
        ours.push_back(a);
        curlRun.push_back(b);
    }
    // The curl program once per request (a process, connection and TLS
    // handshake each), on a share of the requests.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCurlRuns; ++i)
        if (!Spawn({"curl", "-s", "--cacert", ca, "-o", "/dev/null", url})) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
    const double perRequest = kCurlRuns / Seconds(start);
    const double oursRate = kRequests / Median(ours), curlRate = kRequests / Median(curlRun);
    std::printf("transport, one process:       %.0f requests/s (%d requests, median %.3f s)\n",
                oursRate, kRequests, Median(ours));
    std::printf("curl -K, one process:         %.0f requests/s (median %.3f s)\n", curlRate,
                Median(curlRun));
    std::printf("curl, one run per request:    %.0f requests/s (%d runs)\n", perRequest, kCurlRuns);
    std::printf("ratio (ours / curl -K, rates): %.2f (medians of %d alternating rounds)\n",
                oursRate / curlRate, kRounds);
    std::printf("ratio (ours / curl per request): %.2f\n", oursRate / perRequest);
    return 0;
}

// The child: `count` GETs over one transport, its CA file on the machine.
int Get(int port, int count) {
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetCaFile("C:\\bench\\ca.pem");
    options->SetVerifyHost(2);
    Http::Curl::TransportFactory factory(options);
    auto transport = factory.CreateWithAuthorization({"https://127.0.0.1", port}, {});
    Http::TransportRequest request;
    request.path = "file.bin";
    for (int i = 0; i < count; ++i)
        if (transport->Get(request).body.size() != 1024) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--get") {
        try {
            return Get(std::atoi(argv[2]), std::atoi(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the transport failed: %s\n", e.what());
            return 1;
        }
    }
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
