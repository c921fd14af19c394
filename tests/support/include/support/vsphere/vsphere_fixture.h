// The simulated vSphere host of the tests (tests/vsphere/vcsim, built by
// the fixture "vsphere.simulator", or here when a test program of another
// module finds it missing), started on a loopback port with the build's
// test certificate and stopped by its process id, and its control path.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/winsys/cert_fixture.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_supp.h"
#include "winsys/testing.h"

extern char** environ;

namespace vsphere_fixture {

inline std::string Pki(const std::string& name) {
    return std::string(WI_TEST_PKI_DIR) + "/" + name;
}

// A certificate and key as "NAME.pem" and "NAME.key": of the test
// authority's folder, or of the folder of an absolute NAME.
inline std::string CertFile(const std::string& name, const char* extension) {
    return (name.empty() || name[0] != '/' ? Pki(name) : name) + extension;
}

// The SHA-256 thumbprint of a PEM certificate, "AA:BB:...".
inline std::string Thumbprint(const std::string& pemPath) {
    FILE* f = std::fopen(pemPath.c_str(), "r");
    if (!f) throw std::runtime_error("no certificate " + pemPath);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!x) throw std::runtime_error("no certificate in " + pemPath);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    X509_digest(x, EVP_sha256(), d, &n);
    X509_free(x);
    std::string out;
    char b[4];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? ":%02X" : "%02X", d[i]);
        out += b;
    }
    return out;
}

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

// The machine trusts the build's test authority.
inline void TrustTestAuthority() {
    cert_fixture::Put("ROOT", "test-ca.cer", ReadBytes(Pki("ca.der")));
}

// Builds the simulator when it is not there yet (Go in GOPATH mode over
// Debian's sources, offline).
inline void EnsureSimulator() {
    if (std::filesystem::exists(WI_VCSIM)) return;
    const std::string build = std::filesystem::path(WI_VCSIM).parent_path().string();
    // The folder's .go files are one package, built from inside the folder.
    const std::string command = "cd '" + std::string(WI_VCSIM_SOURCE) +
                                "' && env GO111MODULE=off GOFLAGS= GOCACHE='" + build +
                                "/go-cache' GOPATH='" + build + "/gopath:/usr/share/gocode' '" +
                                WI_GO + "' build -o '" + WI_VCSIM + "' .";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot build the simulator");
}

class Simulator {
public:
    // Starts the simulator with `args` (for example {"-esx", "-api-version",
    // "6.7"}) and the certificate `cert` (CertFile).
    explicit Simulator(std::vector<std::string> args, const std::string& cert = "server",
                       const std::string& address = "127.0.0.1") {
        EnsureSimulator();
        const std::string portFile = PortFile();
        std::vector<std::string> argv = {WI_VCSIM};
        argv.insert(argv.end(), args.begin(), args.end());
        for (const std::string& a :
             {std::string("-cert"), CertFile(cert, ".pem"), std::string("-key"),
              CertFile(cert, ".key"), std::string("-addr"), address + ":0",
              std::string("-port-file"), portFile})
            argv.push_back(a);
        Start(argv, portFile, address);
    }

#ifdef WI_RAW_RESPONDER
    // The raw responder (tests/vsphere/raw_responder.py) in place of the
    // simulator, with the certificate `cert` (CertFile): every request gets
    // one broken reply of `mode`.
    struct Raw {};
    Simulator(Raw, const std::string& mode, const std::string& cert = "server") {
        const std::string portFile = PortFile();
        Start({"/usr/bin/python3", std::string(WI_RAW_RESPONDER), CertFile(cert, ".pem"),
               CertFile(cert, ".key"), mode, portFile},
              portFile, "127.0.0.1");
    }
#endif
#ifdef WI_TLS_BYTE_COUNTER
    // The TLS byte counter of the servers' folder (tests/servers/
    // tls_byte_counter.py) in place of the simulator, with the certificate
    // `cert` (CertFile): it logs what each connection sent (ByteLog).
    struct ByteCounter {};
    Simulator(ByteCounter, const std::string& cert) {
        log_ = PortFile() + ".log";
        Start({"/usr/bin/python3", std::string(WI_TLS_BYTE_COUNTER), CertFile(cert, ".pem"),
               CertFile(cert, ".key"), log_},
              "", "127.0.0.1");
    }
    // The counter's log: for each ended connection the bytes the client
    // sent after the TLS handshake (-1: the handshake failed), waiting (real
    // time, at most 5 s) until `connections` have ended.
    std::vector<long long> ByteLog(std::size_t connections) {
        std::vector<long long> out;
        for (int i = 0; i < 500; ++i) {
            out.clear();
            std::ifstream in(log_);
            for (long long n = 0; in >> n;) out.push_back(n);
            if (out.size() >= connections) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }
#endif
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ~Simulator() {
        Stop();
        if (!log_.empty()) std::filesystem::remove(log_);
    }

private:
    static std::string PortFile() {
        const std::string portFile =
            (std::filesystem::temp_directory_path() /
             ("vcsim-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter()) + ".port"))
                .string();
        std::filesystem::remove(portFile);
        return portFile;
    }
    // Starts the server: its port comes in `portFile`, or without one as
    // the line "PORT n" of its standard output.
    void Start(std::vector<std::string> argv, const std::string& portFile,
               const std::string& address) {
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        int fds[2];
        int out[2] = {-1, -1};
        if (::pipe(fds) != 0 || (portFile.empty() && ::pipe(out) != 0))
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (portFile.empty()) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0)
            throw std::runtime_error("cannot start the simulator");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        stdin_ = fds[1];
        if (portFile.empty()) {
            ::close(out[1]);
            FILE* lines = ::fdopen(out[0], "r");
            char line[64];
            while (lines && port_ == 0 && std::fgets(line, sizeof line, lines))
                if (std::sscanf(line, "PORT %d", &port_) != 1) port_ = 0;
            if (lines) std::fclose(lines);
        }
        for (int i = 0; i < 600 && port_ == 0 && !portFile.empty(); ++i) {
            std::ifstream in(portFile);
            if (!(in >> port_)) {
                port_ = 0;
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!portFile.empty()) std::filesystem::remove(portFile);
        if (port_ == 0) {
            Stop();
            throw std::runtime_error("the simulator did not start");
        }
        address_ = address;
    }

public:
    void Stop() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            // A paused simulator is let go first, so that it sees the SIGTERM.
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
    }

    int Port() const {
        return port_;
    }
    std::string Host() const {
        return address_ + ":" + std::to_string(port_);
    }

    // Stops the simulator's process (SIGSTOP) until Resume: a call sent in
    // between waits for its answer, as on a host that hangs. The control
    // calls below also wait, so a test makes none while it is paused.
    void Pause() {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    void Resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    // POSTs the form to the control path; the answer's body.
    std::string Control(const std::string& form) {
        return Request("/control", form);
    }
    // Faults on the next `count` calls of `method` (-1: all of them).
    void Fault(const std::string& method, const std::string& fault, int count = 1,
               const std::string& extra = "") {
        Control("action=fault&method=" + method + "&fault=" + fault +
                "&count=" + std::to_string(count) + extra);
    }
    // Answers the next call of `method` with the SOAP body `xml`.
    void Reply(const std::string& method, const std::string& xml, int count = 1) {
        Control("action=reply&method=" + method + "&count=" + std::to_string(count) +
                "&body=" + Escape(xml));
    }
    void Reset() {
        Control("action=reset");
    }
    // A hostile reply (vcsim/hostile.go) in place of the next `count`
    // answers of `method`: `fields` are the rule's form values besides
    // action, method and count, as name and value.
    void Hostile(const std::string& method,
                 const std::vector<std::pair<std::string, std::string>>& fields, int count = 1) {
        std::string form = "action=hostile&method=" + method + "&count=" + std::to_string(count);
        for (const auto& [name, value] : fields) form += "&" + name + "=" + Escape(value);
        Control(form);
    }
    // The bytes of units the last hostile stream wrote.
    std::uint64_t HostileWritten() {
        return std::stoull(Request("/control/hostile", ""));
    }
    // The Cookie headers of each recorded request of `method`, in order.
    std::vector<std::vector<std::string>> CookiesOf(const std::string& method) {
        const std::string json = RequestsJson();
        const std::string key = "\"method\":\"" + method + "\",\"cookies\":";
        std::vector<std::vector<std::string>> out;
        for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
            at += key.size();
            std::vector<std::string>& cookies = out.emplace_back();
            if (json.compare(at, 1, "[") != 0) continue;
            const std::size_t end = json.find(']', at);
            for (std::size_t q = json.find('"', at); q < end; q = json.find('"', q + 1)) {
                const std::size_t close = json.find('"', q + 1);
                cookies.push_back(json.substr(q + 1, close - q - 1));
                q = close;
            }
        }
        return out;
    }
    // The recorded requests: method names in order.
    std::vector<std::string> Methods() {
        std::string json = Request("/control/requests", "");
        std::vector<std::string> out;
        const std::string key = "\"method\":\"";
        for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
            at += key.size();
            out.push_back(json.substr(at, json.find('"', at) - at));
        }
        return out;
    }
    std::string RequestsJson() {
        return Request("/control/requests", "");
    }
    // The body of the last recorded request of `method` ("" when none).
    std::string LastBody(const std::string& method) {
        const std::string json = RequestsJson();
        const std::string key = "\"method\":\"" + method + "\"";
        std::size_t at = json.rfind(key);
        if (at == std::string::npos) return "";
        std::size_t body = json.find("\"body\":\"", at);
        std::string text = json.substr(body, json.find("\"}", body) - body);
        // The record is JSON: its <, > and & come escaped.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\u003c", "<"},
                                       {"\\u003e", ">"},
                                       {"\\u0026", "&"},
                                       {"\\\"", "\""}}) {
            for (std::size_t i = text.find(from); i != std::string::npos; i = text.find(from, i))
                text.replace(i, from.size(), to);
        }
        return text;
    }
    // LastBody without the SOAP client's "ns1:" prefixes.
    std::string LastBodyPlain(const std::string& method) {
        std::string body = LastBody(method);
        for (std::size_t at = body.find("ns1:"); at != std::string::npos;
             at = body.find("ns1:", at))
            body.erase(at, 4);
        return body;
    }
    // Waits (real time, at most 5 s) until `count` calls of `method` have
    // come, for calls that another thread makes.
    bool AwaitCount(const std::string& method, int count) {
        for (int i = 0; i < 500; ++i) {
            if (Count(method) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int Count(const std::string& method) {
        int n = 0;
        for (const std::string& m : Methods()) n += m == method;
        return n;
    }

private:
    static int& Counter() {
        static int n = 0;
        return n;
    }
    static std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }
    std::string Escape(const std::string& text) {
        CURL* c = curl_easy_init();
        char* e = curl_easy_escape(c, text.c_str(), static_cast<int>(text.size()));
        std::string out = e;
        curl_free(e);
        curl_easy_cleanup(c);
        return out;
    }
    std::string Request(const std::string& path, const std::string& form) {
        CURL* c = curl_easy_init();
        std::string body;
        const std::string url = "https://" + Host() + path;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_CAINFO, Pki("ca.pem").c_str());
        // The control path is the test's own; the peer's name is not what is tested.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        if (!form.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Simulator::Collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        CURLcode rc = curl_easy_perform(c);
        curl_easy_cleanup(c);
        if (rc != CURLE_OK) throw std::runtime_error("control request failed");
        return body;
    }

    pid_t pid_ = 0;
    std::string log_;
    int stdin_ = -1;
    int port_ = 0;
    std::string address_;
};

// A RetrievePropertiesEx answer with the "info" of task `id`; `inner` is
// put into the TaskInfo after its state.
inline std::string TaskInfoReply(const std::string& id, const std::string& state,
                                 const std::string& inner = "") {
    return "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
           "<obj type=\"Task\">" +
           id + "</obj><propSet><name>info</name><val xsi:type=\"TaskInfo\"><key>" + id +
           "</key><task type=\"Task\">" + id + "</task><descriptionId>test</descriptionId><state>" +
           state + "</state><cancelled>false</cancelled><cancelable>false</cancelable>" + inner +
           "<queueTime>2026-01-01T00:00:00Z</queueTime><eventChainId>1</eventChainId></val>"
           "</propSet></objects></returnval></RetrievePropertiesExResponse>";
}

// A test against the simulator: the machine trusts the test authority and
// runs on the virtual clock.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }
};

// A session to the simulator with its default account.
inline std::unique_ptr<NimbrelRaw::VixSupp> Connect(Simulator& sim) {
    NimbrelRaw::ConnectionOptions options;
    options.host = sim.Host();
    options.user = u"user";
    options.password = u"pass";
    return NimbrelRaw::VixSupp::Create(options);
}

// The ids of the inventory's virtual machines, in the order the server
// lists them.
inline std::vector<std::string> MachineIds(NimbrelRaw::VixSupp& supp) {
    std::vector<std::string> ids;
    NimbrelRaw::PropertyCollectorSession(supp).RetrieveContents(
        NimbrelRaw::MakeInventoryObjectSpec(supp),
        NimbrelRaw::MakePropertySpec("VirtualMachine", false, {"name"}),
        NimbrelRaw::MakeContentsHandler({{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                                              ids.push_back(c.obj->__item);
                                          }}}));
    return ids;
}

}  // namespace vsphere_fixture
