// Local servers of the download tests, each on 127.0.0.1 with a free port
// and its files in a temporary folder, stopped by pid: nginx (ranges,
// redirects, rate limits, TLS), Python's http.server (no ranges) and squid
// with basic authentication.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace webtest {

namespace fs = std::filesystem;

inline int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

inline bool Accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A private folder below the host's temporary folder, readable by all (the
// proxy drops its privileges).
inline fs::path TempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    const char* made = mkdtemp(pattern.data());
    fs::path dir = made ? made : pattern;
    chmod(dir.c_str(), 0777);
    return dir;
}

// One child process, stopped (and reaped) by its pid.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Stop(); }

    void Start(const std::vector<std::string>& argv, const fs::path& log) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills without a chance to finish (a dropped connection).
    void Kill() { Signal(SIGKILL); }
    void Stop() { Signal(SIGTERM); }
    bool Running() const { return pid_ > 0; }

private:
    void Signal(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
};

inline bool WaitForPort(int port) {
    for (int i = 0; i < 200; ++i) {
        if (Accepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// nginx serving `root`: /files/ plain, /slow/ at a limited rate, /gzip/
// with compression announced, /redirect/X a 302 to /files/X, and TLS on a
// second port when a certificate is given.
class Nginx {
public:
    Nginx(const fs::path& root, const std::string& certificate = "", const std::string& key = "")
        : dir_(TempFolder("wi-nginx-")), root_(root), certificate_(certificate), key_(key) {
        port_ = FreePort();
        tlsPort_ = certificate.empty() ? 0 : FreePort();
        std::ofstream conf(dir_ / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << (dir_ / "nginx.pid").string() << ";\n"
             << "error_log " << (dir_ / "error.log").string() << ";\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  access_log " << (dir_ / "access.log").string() << ";\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << t << "_temp_path " << (dir_ / t).string() << ";\n";
        conf << "  types { application/octet-stream bin msi cab exe; text/plain txt; }\n"
             << "  server {\n    listen 127.0.0.1:" << port_ << ";\n";
        if (tlsPort_)
            conf << "    listen 127.0.0.1:" << tlsPort_ << " ssl;\n"
                 << "    ssl_certificate " << certificate_ << ";\n"
                 << "    ssl_certificate_key " << key_ << ";\n";
        conf << "    location /files/ { alias " << root_.string() << "/; }\n"
             << "    location /slow/ { alias " << root_.string() << "/; limit_rate 2m; }\n"
             << "    location /gzip/ { alias " << root_.string()
             << "/; add_header Content-Encoding gzip; }\n"
             << "    location ~ ^/redirect/(.*)$ { return 302 /files/$1; }\n"
             << "    location /status/401/ { return 401; }\n"
             << "    location /status/403/ { return 403; }\n"
             << "    location /status/400/ { return 400; }\n"
             << "    location /status/410/ { return 410; }\n"
             << "    location /status/503/ { return 503; }\n"
             << "  }\n}\n";
        conf.close();
        Start();
    }
    ~Nginx() {
        process_.Stop();
        fs::remove_all(dir_);
    }
    void Start() {
        process_.Start({"nginx", "-c", (dir_ / "nginx.conf").string(), "-p", dir_.string()},
                       dir_ / "stdout.log");
        ready_ = WaitForPort(port_) && (!tlsPort_ || WaitForPort(tlsPort_));
    }
    void Kill() { process_.Kill(); }
    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string AccessLog() const {
        std::ifstream in(dir_ / "access.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    fs::path dir_;
    fs::path root_;
    std::string certificate_, key_;
    int port_ = 0;
    int tlsPort_ = 0;
    bool ready_ = false;
    Process process_;
};

// Python's http.server over `root` (it ignores Range).
class PythonServer {
public:
    explicit PythonServer(const fs::path& root) : log_(TempFolder("wi-py-") / "log") {
        port_ = FreePort();
        process_.Start({"python3", "-m", "http.server", std::to_string(port_), "--bind",
                        "127.0.0.1", "--directory", root.string()},
                       log_);
        ready_ = WaitForPort(port_);
    }
    ~PythonServer() {
        process_.Stop();
        fs::remove_all(log_.parent_path());
    }
    bool Ready() const { return ready_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    fs::path log_;
    int port_ = 0;
    bool ready_ = false;
    Process process_;
};

// squid that lets through only requests with the user's credentials.
class Squid {
public:
    Squid(const std::string& user, const std::string& password) : dir_(TempFolder("wi-squid-")) {
        port_ = FreePort();
        const std::string passwd = (dir_ / "passwd").string();
        const std::string make =
            "htpasswd -b -c '" + passwd + "' '" + user + "' '" + password + "' >/dev/null 2>&1";
        created_ = std::system(make.c_str()) == 0;
        chmod(passwd.c_str(), 0644);
        std::ofstream conf(dir_ / "squid.conf");
        conf << "http_port 127.0.0.1:" << port_ << "\n"
             << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << passwd << "\n"
             << "auth_param basic realm installer-tests\n"
             << "acl authenticated proxy_auth REQUIRED\n"
             << "http_access allow authenticated\nhttp_access deny all\n"
             << "cache deny all\ncache_mem 8 MB\nshutdown_lifetime 0 seconds\n"
             << "pid_filename " << (dir_ / "squid.pid").string() << "\n"
             << "access_log stdio:" << (dir_ / "access.log").string() << "\n"
             << "cache_log " << (dir_ / "cache.log").string() << "\n"
             << "coredump_dir " << dir_.string() << "\n";
        conf.close();
        process_.Start({"squid", "-N", "-f", (dir_ / "squid.conf").string()}, dir_ / "stdout.log");
        ready_ = created_ && WaitForPort(port_);
    }
    ~Squid() {
        process_.Kill();
        fs::remove_all(dir_);
    }
    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    std::string AccessLog() const {
        std::ifstream in(dir_ / "access.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    fs::path dir_;
    int port_ = 0;
    bool created_ = false;
    bool ready_ = false;
    Process process_;
};

}  // namespace webtest
