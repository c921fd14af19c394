// Shared pieces of the agent-core client tests: a peer process stopped by
// pid, the fake service, a capture of the library's log, a home directory
// per test and a small HTTP client for the fake service's control paths.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agentcore/errors.h"
#include "agentcore/library_settings.h"
#include "json_text.h"
#include "winsys/file.h"
#include "winsys/testing.h"

extern char** environ;

namespace agentcore_test {

namespace fs = std::filesystem;

inline std::string ServerScript(const std::string& name) {
    return std::string(WI_TEST_SERVERS) + "/" + name;
}

// A program that prints "PORT <n>" once it listens; stopped by pid.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = 0;
            throw std::runtime_error("cannot start " + argv[0]);
        }
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.rfind("PORT ", 0) != 0) {
            Stop();
            throw std::runtime_error(argv[0] + " did not start: '" + line + "'");
        }
        port_ = std::stoi(line.substr(5));
    }
    ~Peer() { Stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

// A file in a temporary host folder, removed with it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "wi-agentcore-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string file = (path_ / name).string();
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    fs::path path_;
};

// The fake agent-core service on the default pipe.
class FakeService {
public:
    struct Options {
        std::string pipeScript;  // JSON, empty for the status reply
        std::string httpScript;  // JSON, empty for none
        std::string location;    // empty for the server's own address
        bool pipe = true;
        std::vector<std::string> extra;  // more arguments, such as --jwks FILE
    };
    FakeService() : FakeService(Options()) {}
    explicit FakeService(const Options& o) : peer_(Argv(o, dir_)) {}
    int Port() const { return peer_.Port(); }
    std::string Url() const { return peer_.Url(); }
    void Stop() { peer_.Stop(); }

private:
    static std::vector<std::string> Argv(const Options& o, const TempDir& dir) {
        std::vector<std::string> argv = {"python3", ServerScript("agentcore.py")};
        if (o.pipe) {
            argv.push_back("--pipe");
            argv.push_back(winsys::testing::NamedPipePath("pendix.sock"));
        }
        if (!o.pipeScript.empty()) {
            argv.push_back("--pipe-script");
            argv.push_back(dir.Write("pipe.json", o.pipeScript));
        }
        if (!o.httpScript.empty()) {
            argv.push_back("--http-script");
            argv.push_back(dir.Write("http.json", o.httpScript));
        }
        if (!o.location.empty()) {
            argv.push_back("--location");
            argv.push_back(o.location);
        }
        argv.insert(argv.end(), o.extra.begin(), o.extra.end());
        return argv;
    }
    TempDir dir_;
    Peer peer_;
};

// The records the library logs while it lives, at the level asked for.
class LogCapture {
public:
    explicit LogCapture(std::int32_t level = Pdx::kLogDebug) {
        Pdx::Settings().logLevel = level;
        Pdx::Settings().logCallback = &Receive;
        std::lock_guard<std::mutex> g(Lock());
        Lines().clear();
    }
    ~LogCapture() {
        Pdx::Settings().logCallback = nullptr;
        Pdx::Settings().logLevel = 0;
    }
    std::vector<std::string> Records() const {
        std::lock_guard<std::mutex> g(Lock());
        return Lines();
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& line : Records())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    std::string All() const {
        std::string all;
        for (const std::string& line : Records()) all += line + "\n";
        return all;
    }

private:
    static void Receive(const char* text, std::int32_t) {
        std::lock_guard<std::mutex> g(Lock());
        Lines().push_back(text);
    }
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
};

// Each test gets its own agent home inside the machine and clean settings.
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        home_ = "C:\\agent_" + name;
        CreateDirectoryA(home_.c_str(), nullptr);
        Pdx::Settings().SetHomeOverride(home_);
        Pdx::Settings().defaultRequestTimeoutMs = 0;
        Pdx::Settings().SetDefaultUnitName({});
        unsetenv("PENDIX_HOME");
        unsetenv("PENDIX_FOLLOW_REDIRECT");
        unsetenv("PENDIX_CONNECT_UNIT_NAME");
        unsetenv("PENDIX_CONNECT_HTTP09");
    }
    void TearDown() override { Pdx::Settings().SetHomeOverride({}); }

    // The host path of a Windows path of the machine.
    static std::string Host(const std::string& windowsPath) {
        std::string p = windowsPath;
        for (char& c : p)
            if (c == '\\') c = '/';
        return std::string(std::getenv("WINSYS_ROOT")) + "/drive_c" + p.substr(2);
    }
    void PutFile(const std::string& relative, const std::string& text) {
        const std::string host = Host(home_ + "\\" + relative);
        fs::create_directories(fs::path(host).parent_path());
        std::ofstream(host, std::ios::binary) << text;
    }
    std::string GetFile(const std::string& relative) {
        std::ifstream in(Host(home_ + "\\" + relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string home_;
};

// The code of the PdxErrorException that `f` throws, -1 when it returns.
inline std::int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Pdx::PdxErrorException& e) {
        return e.code;
    }
    return -1;
}

// A small HTTP client for the control paths of the fake service.
inline std::string HttpCall(const std::string& url, const std::string& postBody = std::string(),
                            bool post = false) {
    CURL* h = curl_easy_init();
    std::string out;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Control calls to a TLS fake on loopback need no trust of their own.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) -> size_t {
            static_cast<std::string*>(u)->append(d, s * n);
            return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    if (post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody.size()));
    }
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error("control request failed: " + url);
    return out;
}

// The requests the fake service recorded, and one header of one of them.
inline picojson::array Recorded(const FakeService& service) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Pdx::ParseJsonText(HttpCall(service.Url() + "/_requests"), &v, &error)) << error;
    return v.get<picojson::array>();
}

// The value of header `name` of recorded request `r`, or "(none)".
inline std::string HeaderOf(const picojson::value& r, const std::string& name) {
    for (const picojson::value& h : r.get("headers").get<picojson::array>()) {
        const picojson::array& pair = h.get<picojson::array>();
        if (pair[0].get<std::string>() == name) return pair[1].get<std::string>();
    }
    return "(none)";
}

}  // namespace agentcore_test
