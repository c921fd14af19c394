// Shared pieces of the cloud tests: a temporary folder, peer processes on
// 127.0.0.1 stopped by pid, the test PKI made with the openssl command and
// a probe of the log channels.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "logging/logging.h"
#include "logging/logging_manager.h"
#include "support/check_result.h"

extern char** environ;

namespace cloudtest {

namespace fs = std::filesystem;

inline fs::path MakeTempDir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("wi-cloud-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A temporary folder removed with its contents at the end of its scope.
class TempDir {
public:
    explicit TempDir(const std::string& tag) : path_(MakeTempDir(tag)) {}
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Runs a shell command; its standard output, or throws when it fails.
inline std::string Run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
    return out;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
inline int ClosedPort() {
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

// A peer program that prints "PORT <n>" once it listens; stopped by pid.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        try {
            Spawn(argv, fds[1]);
        } catch (...) {
            close(fds[0]);
            close(fds[1]);
            throw;
        }
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.rfind("PORT ", 0) != 0) {
            Stop();
            throw std::runtime_error("peer " + argv[0] + " did not start: '" + line + "'");
        }
        port_ = std::stoi(line.substr(5));
    }
    // A daemon kept in the foreground: ready once `port` on 127.0.0.1
    // accepts a connection; `log` is shown when it never does.
    Peer(const std::vector<std::string>& argv, int port, const fs::path& log) : port_(port) {
        Spawn(argv, -1);
        for (int i = 0; i < 300; ++i) {
            if (Accepts(port)) return;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                break;
            }
            usleep(50 * 1000);
        }
        Stop();
        throw std::runtime_error(argv[0] + " did not start on port " + std::to_string(port) + ": " +
                                 ReadFile(log));
    }
    ~Peer() { Stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int Port() const { return port_; }

private:
    // Starts `argv` with its standard output on `out` (when not -1).
    void Spawn(const std::vector<std::string>& argv, int out) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (out != -1) posix_spawn_file_actions_adddup2(&actions, out, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = 0;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
    }
    static bool Accepts(int port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    pid_t pid_ = 0;
    int port_ = 0;
};

inline std::string ServerScript(const std::string& name) {
    return std::string(WI_TEST_SERVERS) + "/" + name;
}

// A test CA and two server certificates it signed: one for 127.0.0.1,
// 127.0.0.2 and localhost, one for localhost alone; and a second CA that
// signed nothing the servers use. Made once per test program.
struct Pki {
    TempDir folder{"pki"};
    fs::path dir = folder.Path();
    fs::path caPem, caDer, otherCaDer, serverPem, serverKey, localhostPem, localhostKey;
    std::string serverPin;  // "sha256//..." of the first server's key

    static const Pki& Get() {
        static const Pki pki;
        return pki;
    }

private:
    Pki() {
        const std::string d = dir.string();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
        Run("cd " + d + " && openssl req -x509" + ec +
            "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Transport Test CA' "
            "-addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null");
        Run("cd " + d + " && openssl req -x509" + ec +
            "-keyout other.key -out other.pem -days 2 -subj '/CN=Other Test CA' 2>/dev/null");
        auto sign = [&](const std::string& name, const std::string& san) {
            Run("cd " + d + " && openssl req" + ec + "-keyout " + name + ".key -out " + name +
                ".csr -subj /CN=localhost 2>/dev/null");
            std::ofstream(dir / (name + ".ext"))
                << "subjectAltName=" << san << "\nextendedKeyUsage=serverAuth\n";
            Run("cd " + d + " && openssl x509 -req -in " + name +
                ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name +
                ".pem -extfile " + name + ".ext 2>/dev/null");
        };
        sign("server", "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost");
        sign("localhost", "DNS:localhost");
        Run("cd " + d + " && openssl x509 -in ca.pem -outform der -out ca.der");
        Run("cd " + d + " && openssl x509 -in other.pem -outform der -out other.der");
        caPem = dir / "ca.pem";
        caDer = dir / "ca.der";
        otherCaDer = dir / "other.der";
        serverPem = dir / "server.pem";
        serverKey = dir / "server.key";
        localhostPem = dir / "localhost.pem";
        localhostKey = dir / "localhost.key";
        std::string pin = Run("cd " + d +
                              " && openssl x509 -in server.pem -pubkey -noout | openssl pkey "
                              "-pubin -outform der | openssl dgst -sha256 -binary | base64");
        while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
        serverPin = "sha256//" + pin;
    }
};

// The host file copied into the current machine as C:\tls\<name>; the
// machine path that a client's CA file is given as, since the transport
// reads that file through the machine.
inline std::string MachineCopy(const fs::path& host, const std::string& name) {
    const fs::path folder = fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "tls";
    fs::create_directories(folder);
    fs::copy_file(host, folder / name, fs::copy_options::overwrite_existing);
    return "C:\\tls\\" + name;
}

inline std::vector<unsigned char> Bytes(const fs::path& path) {
    const std::string s = ReadFile(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The lines written to the "curl" channel and the default channel.
class LogProbe {
public:
    LogProbe() {
        table_.AddRef = [](Logging::TracerIf*) {};
        table_.Release = [](Logging::TracerIf*) -> long { return 1; };
        table_.TraceWide = [](Logging::TracerIf* self, const char* channel, DWORD, WORD, WORD,
                              const WCHAR* text) {
            reinterpret_cast<LogProbe*>(self)->Add(channel, Core::ConvertToUtf8(text ? text : u""));
        };
        table_.TraceWideMsg = nullptr;
        table_.TraceError = [](Logging::TracerIf* self, const char* channel, DWORD,
                               const void* error) {
            reinterpret_cast<LogProbe*>(self)->Add(
                channel, static_cast<const Common::Error*>(error)->ToUtf8String());
        };
    }
    // `level`: the lowest level the probe records; `channel`: one more
    // channel it records beside the default one and "curl".
    [[nodiscard]] ::testing::AssertionResult Attach(DWORD level = Logging::INFORMATION,
                                                    const char* channel = nullptr) {
        Logging::RemoveChannel(Logging::AllChannels());
        Logging::CustomConfig config(&table_);
        config.level = level;
        config.flags = 0;
        CHECK_EQ(Logging::LoggingManager::Instance().TuneChannel("probe", config), 0u);
        CHECK_EQ(Logging::LoggingManager::Instance().TuneChannel("curl", config), 0u);
        if (channel) {
            CHECK_EQ(Logging::LoggingManager::Instance().TuneChannel(channel, config), 0u);
        }
        CHECK_EQ(Logging::SetDefaultChannel("probe"), 0u);
        return ::testing::AssertionSuccess();
    }
    ~LogProbe() { Logging::RemoveChannel(Logging::AllChannels()); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    std::string All() {
        std::string all;
        for (const std::string& l : Lines()) all += l + "\n";
        return all;
    }

private:
    void Add(const char* channel, std::string text) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::string(channel ? channel : "") + "|" + text);
    }
    Logging::TracerIf table_;  // first: the logging library sees the probe as its tracer
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace cloudtest

namespace cloudtest {

// squid on 127.0.0.1 in the foreground with its own configuration, logs and
// a password file for basic_ncsa_auth: only "user"/"pass" may CONNECT.
class Squid {
public:
    Squid() : folder_("squid"), dir_(folder_.Path()), port_(ClosedPort()) {
        const std::string d = dir_.string();
        Run("htpasswd -bc " + d + "/passwd user pass 2>&1");
        std::ofstream(dir_ / "squid.conf")
            << "http_port 127.0.0.1:" << port_ << "\n"
            << "pid_filename " << d << "/squid.pid\n"
            << "cache_log " << d << "/cache.log\n"
            << "access_log stdio:" << d << "/access.log\n"
            << "coredump_dir " << d << "\n"
            << "netdb_filename none\n"
            << "shutdown_lifetime 0 seconds\n"
            << "cache deny all\n"
            << (geteuid() == 0 ? "cache_effective_user proxy\n" : "")
            << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << d << "/passwd\n"
            << "auth_param basic realm transport-test\n"
            << "acl authed proxy_auth REQUIRED\n"
            << "http_access allow authed\n"
            << "http_access deny all\n";
        // The effective user must reach the folder, its logs and the passwords.
        fs::permissions(dir_, fs::perms::all);
        for (const char* f : {"passwd", "squid.conf"})
            fs::permissions(dir_ / f,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        peer_ = std::make_unique<Peer>(
            std::vector<std::string>{"squid", "-N", "-f", (dir_ / "squid.conf").string()}, port_,
            dir_ / "cache.log");
    }
    int Port() const { return port_; }
    std::string AccessLog() const { return ReadFile(dir_ / "access.log"); }

private:
    TempDir folder_;  // first: removed after the peer stopped
    fs::path dir_;
    int port_;
    std::unique_ptr<Peer> peer_;
};

// tinyproxy on 127.0.0.1 in the foreground, basic authentication
// "user"/"pass".
class Tinyproxy {
public:
    Tinyproxy() : folder_("tinyproxy"), dir_(folder_.Path()), port_(ClosedPort()) {
        const std::string d = dir_.string();
        std::ofstream(dir_ / "tinyproxy.conf")
            << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
            << "LogFile \"" << d << "/tinyproxy.log\"\nLogLevel Info\n"
            << "PidFile \"" << d << "/tinyproxy.pid\"\n"
            << (geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "") << "BasicAuth user pass\n";
        fs::permissions(dir_, fs::perms::all);
        peer_ = std::make_unique<Peer>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()},
            port_, dir_ / "tinyproxy.log");
    }
    int Port() const { return port_; }

private:
    TempDir folder_;  // first: removed after the peer stopped
    fs::path dir_;
    int port_;
    std::unique_ptr<Peer> peer_;
};

}  // namespace cloudtest
